// A Model Context Protocol client: one conversation with one MCP server,
// either a child process speaking over its standard input and output or a
// streamable-HTTP endpoint. It initialises the conversation, lists the
// server's tools and calls them, each within a time limit on the program clock.
//
// The calls block their own thread while the work runs on the shared runtime
// (`framework::async::RT`); never call them from a runtime worker.
// The conversation ends when the last `shared_ptr` to the client goes: a child
// gets its standard input closed, a short grace, SIGTERM to its process group,
// SIGKILL, and is reaped; an HTTP session is ended with DELETE.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clk.hpp"
#include "connectors/catalog.hpp"

namespace connectors::mcp {

// The largest line, event or body accepted from a server; a larger one ends
// the conversation.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
// A line of a child's standard error is cut to this many bytes when forwarded.
inline constexpr std::size_t MAX_STDERR_LINE = 2000;

// A server run as a child: `command` with `args`, no shell. Its environment
// is the base one (`base_environment`) plus `env`.
struct StdioServer {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// A streamable-HTTP server. The bearer is sent only over https or to a
// loopback host (127.0.0.0/8, ::1, "localhost").
struct HttpServer {
    std::string url;
    std::optional<std::string> bearer;
};

using Server = std::variant<StdioServer, HttpServer>;

struct Options {
    // How the client names itself in initialize.
    std::string client_name;
    std::string client_version;
    // Prefix of the forwarded lines of this server ("[connectors] TAG: ...").
    std::string tag = "mcp";
};

// The server's self-description from its initialize reply.
struct ServerInfo {
    std::string name;
    std::string version;
};

// One item of a tool result's content, kept as the server typed it.
struct Content {
    std::string type;                           // "text", "image", "resource"...
    std::optional<std::string> text;            // for "text" items
    std::shared_ptr<const nlohmann::json> raw;  // the whole item
};

struct ToolResult {
    std::vector<Content> content;
    std::shared_ptr<const nlohmann::json> structured;  // structuredContent, or null
    bool is_error = false;
};

class Client {
public:
    // Starts the server (or reaches it) and initialises the conversation,
    // all within `limit`.
    static std::expected<std::shared_ptr<Client>, std::string> open(const Server& server, const Options& options,
                                                                    clk::Duration limit);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Absent when the server described nothing.
    const std::optional<ServerInfo>& server_info() const;
    const std::string& protocol_version() const;
    // Whether the conversation is over: the child exited, the server ended
    // the session, or the transport gave up for good. Nothing more can be
    // asked then.
    bool ended() const;

    // Every tool, page after page, within `limit` for the whole listing.
    std::expected<std::vector<catalog::ListedTool>, std::string> list_tools(clk::Duration limit);

    // Calls `name` with `arguments` (an object) and, when given, `meta` as the
    // request's `_meta`. A result with isError set is a result, not an error.
    std::expected<ToolResult, std::string> call_tool(std::string_view name, const nlohmann::json& arguments,
                                                     const nlohmann::json* meta, clk::Duration limit);

    struct State;
    explicit Client(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

// The environment a child server starts with before its own `env`: HOME,
// LOGNAME, PATH, SHELL, TERM, USER, the locale and the proxy variables of this
// process, nothing else ("NAME=value" entries).
std::vector<std::string> base_environment();

}  // namespace connectors::mcp
