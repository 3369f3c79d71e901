// What the MCP client's conversation needs from a transport, and the two
// transports (a child process over its standard streams; streamable HTTP).
// Internal to the client; includes the runtime, so keep it out of headers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/mcp/client.hpp"
#include "connectors/mcp/mcp.hpp"
#include "framework/async.hpp"

namespace connectors::mcp {

// Where a transport hands what the server sent. Called from runtime tasks.
class Inbox {
public:
    virtual ~Inbox() = default;
    // One message text (for HTTP possibly a batch).
    virtual void deliver(std::string_view message) = 0;
    // The transport could not carry request `id` or its reply.
    virtual void fail(std::int64_t id, std::string error) = 0;
    // The conversation is over; pending and later requests fail with `reason`.
    virtual void closed(std::string reason) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Hands one message (a single line of JSON) to the server; `id` is set
    // for a request, so that a failure to carry it can be told to the inbox.
    // Carrying it (and, over HTTP, its reply) ends by `deadline`.
    virtual void send(std::string message, std::optional<std::int64_t> id, clk::MonoTime deadline) = 0;
    // The protocol version agreed in initialize.
    virtual void initialized(const std::string& /*protocol_version*/) {}
    // Ends the conversation without waiting for it to be over.
    virtual void close() = 0;
};

std::expected<std::shared_ptr<Transport>, std::string> start_stdio(runtime::Runtime& rt, const StdioServer& server,
                                                                   std::string tag, std::weak_ptr<Inbox> inbox);
std::expected<std::shared_ptr<Transport>, std::string> start_http(runtime::Runtime& rt, const HttpServer& server,
                                                                  std::string tag, std::weak_ptr<Inbox> inbox);

}  // namespace connectors::mcp
