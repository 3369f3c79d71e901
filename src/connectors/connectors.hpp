// What a connector is: the records that describe connectors, their tools and
// their state, with their JSON forms, and the error of every connector
// operation with the sentence shown to the user.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connectors/connector_config.hpp"
#include "connectors/mcp/mcp.hpp"

namespace connectors {

// How much harm a tool call can do, in increasing order.
enum class Risk : std::uint8_t { read, low, medium, high };
std::string_view name(Risk risk);
// "read", "low", "medium" or "high", exactly; anything else is an error.
std::expected<Risk, std::string> risk_from_json(const nlohmann::json& value);
inline Risk higher(Risk a, Risk b) { return a < b ? b : a; }

using StringMap = std::map<std::string, std::string>;

// Start `command` with `args` and speak MCP over its standard streams.
struct Stdio {
    std::string command;
    std::vector<std::string> args;
    StringMap secret_env;  // environment variable → secret field
    StringMap env;         // literal environment variables
    bool operator==(const Stdio&) const = default;
};
// Streamable-HTTP MCP at `url`, the secret `token_field` as the bearer token.
struct Http {
    std::string url;
    std::string token_field;
    bool operator==(const Http&) const = default;
};
using Transport = std::variant<Stdio, Http>;

// The token field an Http transport uses when it names none.
std::string default_token_field();

nlohmann::ordered_json to_json(const Transport& transport);
std::expected<Transport, std::string> transport_from_json(const nlohmann::json& value);

// The result of probing a connector.
struct Health {
    enum class State : std::uint8_t { ready, not_configured, needs_auth, unreachable, disabled };
    State state = State::not_configured;
    std::uint64_t tools = 0;  // ready
    std::string server;       // ready
    std::string reason;       // needs_auth, unreachable, disabled
};
nlohmann::ordered_json to_json(const Health& health);

struct SecretField {
    std::string field;
    std::string label;
    std::string hint;
};
nlohmann::ordered_json to_json(const SecretField& field);

struct AdminSetup {
    std::string summary;
    std::string value_label;
    std::string value;
    std::string location;
    std::string docs;
};
nlohmann::ordered_json to_json(const AdminSetup& setup);

// How a write proves it happened: a JSON Pointer into the tool's result, or
// a tool that reads the written object back.
struct Verification {
    enum class Kind : std::uint8_t { response_field, read_back };
    Kind kind = Kind::response_field;
    std::string value;  // the pointer, or the read-back tool's name
    bool operator==(const Verification&) const = default;
};
nlohmann::ordered_json to_json(const Verification& v);

struct ToolDescriptor {
    std::string connector;
    std::string name;
    std::string description;
    std::shared_ptr<const nlohmann::json> input_schema;  // the server's schema object
    bool is_read_only = false;
    Risk risk = Risk::medium;
    bool idempotent = false;
    std::optional<Verification> verification;
};
nlohmann::ordered_json to_json(const ToolDescriptor& tool);

struct ConnectorDescriptor {
    std::string id;
    std::string name;
    std::string description;
    bool configured = false;
    Risk max_risk = Risk::read;
    std::vector<SecretField> required_secrets;
    std::vector<config::ConfigField> config_fields;
    StringMap config;
    std::vector<std::string> keywords;
    std::optional<std::string> unavailable;
    std::string availability;
    std::vector<std::string> scopes;
    std::optional<AdminSetup> admin_setup;
};
nlohmann::ordered_json to_json(const ConnectorDescriptor& descriptor);

// The error of every connector operation.
struct ConnectorError {
    enum class Kind : std::uint8_t {
        Unknown,
        Disabled,
        NotConfigured,
        NeedsAuth,
        Unreachable,
        UnknownTool,
        ToolFailed,
        Timeout
    };
    Kind kind = Kind::Unknown;
    std::string connector;
    std::string reason;
    std::string tool;
    std::string message;

    // The sentence shown to the user.
    std::string user_message() const;
};

}  // namespace connectors

// The managed connector state: the client that connector commands and the
// voice agent share.
struct Connectors {
    std::shared_ptr<connectors::mcp::McpConnectors> client;
};
