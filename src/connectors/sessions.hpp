// The connector client: one MCP session per connector, opened on first use
// and kept, each connector's tool list, tool calls with an idempotency key
// answered from a ledger when repeated, and the health probe.
//
// Every operation blocks its own thread while the work runs on the shared
// runtime; never call them from a runtime worker.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/connectors.hpp"
#include "connectors/mcp/mcp.hpp"

namespace connectors {

// What the voice agent and the commands use of connectors.
class ConnectorClient {
public:
    virtual ~ConnectorClient() = default;
    virtual std::vector<ConnectorDescriptor> available_connectors() = 0;
    virtual std::expected<std::vector<ToolDescriptor>, ConnectorError> tool_catalog(std::string_view id) = 0;
    // `arguments` is an object; an empty `key` makes the call not idempotent.
    virtual std::expected<nlohmann::json, ConnectorError> invoke(std::string_view connector, std::string_view tool,
                                                                 const nlohmann::json& arguments,
                                                                 std::string_view key) = 0;
    virtual Health health_check(std::string_view id) = 0;
};

}  // namespace connectors

namespace connectors::mcp {

class Client;
struct Content;

// Limits of opening a session, listing tools and one tool call.
inline constexpr std::chrono::seconds OPEN_LIMIT{30};
inline constexpr std::chrono::seconds LIST_LIMIT{20};
inline constexpr std::chrono::seconds CALL_LIMIT{20};
// Keyed results kept for replay.
inline constexpr std::size_t LEDGER_SIZE = 256;
// The request metadata that carries the idempotency key.
inline constexpr std::string_view IDEMPOTENCY_META = "corvolin/idempotencyKey";

using Session = std::shared_ptr<Client>;

class McpConnectors : public ConnectorClient {
public:
    static std::shared_ptr<McpConnectors> create() { return std::make_shared<McpConnectors>(); }

    // The live session of a connector, opened when there is none (or when
    // the one held has ended). Two callers opening at once both open; the
    // first one stored is kept and the other is closed.
    std::expected<Session, ConnectorError> session(std::string_view id);
    // Forgets the connector's session and its tool list.
    void reset(std::string_view id);

    std::vector<ConnectorDescriptor> available_connectors() override;
    std::expected<std::vector<ToolDescriptor>, ConnectorError> tool_catalog(std::string_view id) override;
    std::expected<nlohmann::json, ConnectorError> invoke(std::string_view connector, std::string_view tool,
                                                         const nlohmann::json& arguments,
                                                         std::string_view key) override;
    Health health_check(std::string_view id) override;

    // Starts the connector's server (or reaches it) and initialises the
    // conversation within OPEN_LIMIT.
    static std::expected<Session, ConnectorError> open(std::string_view id, const Transport& transport);

private:
    // The session held for `id`, if any; one that has ended is dropped
    // together with the tool list.
    std::optional<Session> held(std::string_view id);
    void forget(std::string_view id, bool announce);

    std::mutex sessions_mutex_;
    std::map<std::string, Session, std::less<>> sessions_;
    std::mutex tools_mutex_;
    std::map<std::string, std::vector<ToolDescriptor>, std::less<>> tools_;
    std::mutex ledger_mutex_;
    std::deque<std::pair<std::string, std::shared_ptr<const nlohmann::json>>> ledger_;
};

// NeedsAuth for a text that names an authorisation failure, else
// Unreachable with the text as the reason.
ConnectorError classify_open_error(std::string_view id, std::string_view error);
// "name version" of the server, or "unidentified".
std::string server_name(const Client& session);
// "{turn}:{step}".
std::string idempotency_key(std::string_view turn, unsigned step);
// The texts of a result's text items, joined with a line feed.
std::string result_text(const std::vector<Content>& content);
// result_text read as JSON when it is an array or an object, else the text
// as a JSON string.
nlohmann::json parsed_text(const std::vector<Content>& content);

}  // namespace connectors::mcp
