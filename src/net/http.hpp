// One HTTP/1.1 connection for task code on the process's runtime
// (framework/async.hpp): opened within a deadline (resolve, connect,
// TCP_NODELAY, and for https the checked TLS handshake of the network
// layer), then requests written and answers read header first and body piece
// by piece, so an event stream can be taken in as it arrives. Keeping
// connections for reuse, redirects and retries are the caller's choice.
// Beast stays in http.cpp; this header brings the runtime's Asio, so it is
// for the few sources that run network tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clk.hpp"
#include "framework/async.hpp"
#include "net/net.hpp"

namespace net {

struct TlsTrust;  // the trust settings of https connections (stream_detail.hpp)

namespace http {

// Reads the trust store now (SSL_CERT_FILE and SSL_CERT_DIR are honoured),
// for the https connections of one client.
std::expected<std::shared_ptr<TlsTrust>, std::string> trust();

struct Field {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string target = "/";  // path and query
    std::string host;          // the Host header
    std::vector<Field> headers;
    std::string body;  // sent with its Content-Length when not empty, or for POST
    bool keep_alive = true;
};

struct Response {
    int status = 0;
    std::string reason;  // as sent, or the standard one when the server sent none
    std::vector<Field> headers;
    bool keep_alive = false;
    std::optional<std::uint64_t> content_length;

    // The first value of header `name` (any case); empty when absent.
    std::string header(std::string_view name) const;
    // "HTTP 404 Not Found".
    std::string status_line() const;
};

class Connection {
public:
    // Opens a connection to `to` by `deadline` (program clock). For https,
    // `tls` must be given.
    static framework::async::Task<std::expected<Connection, ConnectError>> open(framework::async::Strand strand,
                                                                                const Address& to,
                                                                                clk::MonoTime deadline,
                                                                                std::shared_ptr<TlsTrust> tls);

    Connection() = default;

    // One request; then read_header and read_body for its answer.
    framework::async::Task<std::expected<void, std::string>> write(Request request);
    framework::async::Task<std::expected<Response, std::string>> read_header();
    // The next piece of the body into `into`: its size, 0 once the body is
    // complete (at once for an answer without one).
    framework::async::Task<std::expected<std::size_t, std::string>> read_body(std::span<char> into);
    // Whether the answer's body has been read to its end.
    bool body_done() const;
    // Whether any byte of the answer has arrived: a kept connection that
    // fails before one was probably closed by the server meanwhile.
    bool got_some() const;
    // Closes the socket; pending reads and writes end with an error. Call on
    // the connection's strand.
    void close();

    struct Impl;

private:
    explicit Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace http
}  // namespace net
