// The JSON-RPC 2.0 messages of an MCP conversation, apart from any transport:
// building requests, notifications and replies, sorting what a server sends,
// and reading the replies to initialize, tools/list and tools/call. Pure
// functions, so every malformed reply can be tried without a server.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/catalog.hpp"
#include "connectors/mcp/client.hpp"

namespace connectors::mcp::jsonrpc {

using Json = nlohmann::json;

// The protocol versions this client speaks, newest first; the first is offered.
inline constexpr std::array<std::string_view, 4> PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};
inline constexpr int METHOD_NOT_FOUND = -32601;

// One message as a single line of JSON (no newline).
std::string request(std::int64_t id, std::string_view method, const Json& params);
std::string notification(std::string_view method, const Json& params);
std::string reply(const Json& id, const Json& result);
std::string error_reply(const Json& id, int code, std::string_view message);

// What one message from the server is.
struct Incoming {
    enum class Kind { response, request, notification, invalid } kind = Kind::invalid;
    std::optional<std::int64_t> id;    // a response's id when it is an integer
    Json raw_id;                       // a request's id, as sent
    std::string method;                // of a request or notification
    Json result;                       // of a successful response
    std::optional<std::string> error;  // of a failed response: "MESSAGE (JSON-RPC error CODE)"
    std::string problem;               // why the message is invalid
};
Incoming classify(std::string_view text);
// The same for a message already parsed (an element of a batch).
Incoming classify(const Json& message);

// The params of our initialize request.
Json initialize_params(std::string_view client_name, std::string_view client_version);

// The server's answer to initialize: the version it chose (refused unless we
// speak it) and its self-description, which may be absent.
struct Initialized {
    std::string protocol_version;
    std::optional<ServerInfo> server;
};
std::expected<Initialized, std::string> read_initialize(const Json& result);

// One page of tools/list.
struct ToolPage {
    std::vector<catalog::ListedTool> tools;
    std::optional<std::string> next_cursor;
};
std::expected<ToolPage, std::string> read_tool_page(const Json& result);

std::expected<ToolResult, std::string> read_tool_result(const Json& result);

}  // namespace connectors::mcp::jsonrpc
