// The WebSocket client of the program's network conversations (the dictation's
// streaming speech session; later live meeting transcription, MCP and the
// connector sign-in): TCP with TCP_NODELAY, TLS with the server name sent and
// the certificate checked against the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured) and against the host name, the opening handshake
// with extra headers, text and binary messages, reads and the closing
// handshake. It runs on the process's runtime (framework/async.hpp); results
// come back through callbacks, so this header needs neither Beast nor Asio. A
// task awaits them with `framework::async::from_callback`.
//
// Plain ws:// is refused unless the host is this machine (net::is_loopback):
// addresses and handshakes carry tokens.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net::ws {

struct Options {
    std::string url;  // ws:// or wss://, with path and query; carries tokens: never logged
    // Extra header lines of the opening handshake (name, value).
    std::vector<std::pair<std::string, std::string>> headers;
    // For resolving, connecting, TLS and the opening handshake together, on
    // the program clock. Then "timed out while connecting".
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// One thing read from the socket. A receive loop ends with `closed` (the
// server ended the stream) or `failed` (with the error text).
struct Message {
    enum class Kind { text, binary, closed, failed };
    Kind kind = Kind::text;
    // The payload, the error text, or for a close frame of the server its
    // code and reason ("1000 bye", "1001"; empty for a frame without a code or our own close).
    std::string data;
};

class WebSocket {
public:
    using Connected = std::function<void(std::expected<WebSocket, std::string>)>;
    using Sent = std::function<void(std::expected<void, std::string>)>;

    // Connects and performs the opening handshake; `done` is called once (on
    // the calling thread for an address refused at once, else on a runtime
    // thread). Errors: "invalid WebSocket address", "unsupported
    // WebSocket address (wss required)", "no async runtime", "timed out while
    // connecting", or the text of the resolver, socket or TLS error
    // (never the address).
    static void connect(Options options, Connected done);

    // Copies share the connection, which lives while a copy or a pending
    // read or write holds it: a socket that is read from ends with close()
    // or when the server ends the stream.
    WebSocket() = default;  // not connected: every operation fails at once
    bool connected() const { return impl_ != nullptr; }

    // Starts reading: `on_message` gets every message in order on a runtime
    // thread, the last one `closed` or `failed`. Once per socket.
    void receive(std::function<void(Message)> on_message);
    // Queues one message (sends go out one at a time, in call order); `done`
    // (may be empty) is called once it was written or failed.
    void send(std::string data, bool text, Sent done);
    // Queues the closing handshake (code "normal") after what is queued;
    // `done` (may be empty) is called when it ended, well or not.
    void close(std::function<void()> done);

    struct Impl;  // the connection, known to ws.cpp only
    explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace net::ws
