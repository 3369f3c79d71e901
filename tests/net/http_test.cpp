#include "net/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/clk.hpp"
#include "framework/async.hpp"

namespace http_test {

using namespace std::chrono_literals;
namespace rt = framework::async;

// A one-connection server on 127.0.0.1 whose conversation the test scripts
// with raw bytes.
class RawServer {
public:
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawServer() {
        if (thread_.joinable()) thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Accepts one connection and runs `script` on it on a thread of its own.
    void serve(std::function<void(int)> script) {
        thread_ = std::thread([this, script = std::move(script)] {
            conn_ = ::accept(fd_, nullptr, nullptr);
            if (conn_ >= 0) script(conn_);
        });
    }
    // Reads up to the end of a request's header (and a body of `body` bytes).
    static std::string read_request(int fd, std::size_t body) {
        std::string in;
        char buf[4096];
        for (;;) {
            auto end = in.find("\r\n\r\n");
            if (end != std::string::npos && in.size() >= end + 4 + body) return in;
            auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return in;
            in.append(buf, static_cast<std::size_t>(n));
        }
    }
    static void send_all(int fd, std::string_view s) {
        while (!s.empty()) {
            auto n = ::write(fd, s.data(), s.size());
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

net::Address address(std::string url) {
    auto a = net::parse_address(url, "https", "http");
    EXPECT_TRUE(a.has_value()) << url;
    return a.value_or(net::Address{});
}

TEST(NetHttpTest, BodyArrivesPieceByPieceAsTheServerSendsIt) {
    RawServer server;
    std::promise<std::string> request_seen;
    std::promise<void> first_piece_read;
    server.serve([&](int fd) {
        request_seen.set_value(RawServer::read_request(fd, 4));
        RawServer::send_all(fd,
                            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Twice: a\r\nX-Twice: b\r\n"
                            "Transfer-Encoding: chunked\r\n\r\nb\r\ndata: one\n\n\r\n");
        // The rest only once the client has the first event: a reader that
        // waited for the whole body would never get it.
        first_piece_read.get_future().wait_for(10s);
        RawServer::send_all(fd, "b\r\ndata: two\n\n\r\n0\r\n\r\n");
    });
    auto to = address("http://127.0.0.1:" + std::to_string(server.port()) + "/events?x=1");

    auto run = [&]() -> rt::Task<std::string> {
        auto conn = co_await net::http::Connection::open(rt::RT()->strand(), to, clk::now() + 10s, nullptr);
        if (!conn) co_return "open: " + conn.error().text;
        net::http::Request req;
        req.method = "POST";
        req.target = to.path;
        req.host = to.host_header;
        req.headers = {{"Accept", "text/event-stream"}};
        req.body = "ping";
        auto written = co_await conn->write(std::move(req));
        if (!written) co_return "write: " + written.error();
        auto header = co_await conn->read_header();
        if (!header) co_return "header: " + header.error();
        std::string log = header->status_line() + "|" + header->header("content-type") + "|" +
                          header->header("X-TWICE") + "|" + (header->header("absent").empty() ? "-" : "?");
        std::array<char, 64> piece;
        for (;;) {
            auto got = co_await conn->read_body(piece);
            if (!got) co_return log + "|body: " + got.error();
            if (*got == 0) break;
            log += "|" + std::string(piece.data(), *got);
            if (log.ends_with("one\n\n")) first_piece_read.set_value();
        }
        co_return log + (conn->body_done() ? "|done" : "|open");
    };
    auto log = rt::RT()->block_on(run());
    ASSERT_TRUE(log.has_value()) << log.error();
    EXPECT_EQ(*log, "HTTP 200 OK|text/event-stream|a|-|data: one\n\n|data: two\n\n|done");
    auto request = request_seen.get_future().get();
    EXPECT_TRUE(request.starts_with("POST /events?x=1 HTTP/1.1\r\n")) << request;
    for (std::string line : {"Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n",
                             std::string("Content-Length: 4\r\n"), std::string("Accept: text/event-stream\r\n")})
        EXPECT_NE(request.find(line), std::string::npos) << line << " in " << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\nping")) << request;
}

TEST(NetHttpTest, OpeningFailsByStageAndKeepsItsDeadline) {
    // A server that takes the connection and never says a word: the TLS
    // handshake waits for it until the deadline.
    RawServer silent;
    std::promise<void> release;
    auto released = release.get_future().share();
    silent.serve([released](int) { released.wait_for(20s); });
    // A port held by a bound socket that never listens: connecting is refused.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t closed_port = ntohs(a.sin_port);

    auto trust = net::http::trust();
    ASSERT_TRUE(trust) << trust.error();
    struct Case {
        const char* what;
        std::string url;
        net::ConnectStage stage;
    };
    const Case cases[] = {
        {"silent TLS server", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", net::ConnectStage::timed_out},
        {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/", net::ConnectStage::connect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto to = address(c.url);
        auto started = std::chrono::steady_clock::now();
        auto opened =
            rt::RT()->block_on(net::http::Connection::open(rt::RT()->strand(), to, clk::now() + 300ms, *trust));
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_FALSE(opened->has_value());
        EXPECT_EQ(opened->error().stage, c.stage) << opened->error().text;
        EXPECT_EQ(opened->error().text.find("127.0.0.1"), std::string::npos) << opened->error().text;
        EXPECT_LT(took, 5s);
    }
    release.set_value();
    ::close(holder);
}

}  // namespace http_test
