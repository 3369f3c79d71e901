#include "net/ws.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <concepts>
#include <deque>
#include <string_view>
#include <type_traits>

#include "base/clk.hpp"
#include "base/text_util.hpp"
#include "framework/async.hpp"
#include "net/net.hpp"

namespace net::ws {

namespace rt = framework::async;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Sent = WebSocket::Sent;

struct WebSocket::Impl {
    virtual ~Impl() = default;
    virtual void receive(std::function<void(Message)> on_message) = 0;
    virtual void send(std::string data, bool text, Sent done) = 0;
    virtual void close(std::function<void()> done) = 0;
};

namespace {

const std::string TIMED_OUT = "timed out while connecting";

// Where the address points; errors never repeat the address.
struct Target {
    bool tls = true;
    std::string host;  // without brackets
    std::string port;
    std::string path;  // path and query
    bool ip_literal = false;
};

std::expected<Target, std::string> parse_target(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::unexpected(std::string("invalid WebSocket address"));
    std::string scheme = text_util::ascii_lower(url.substr(0, sep));
    Target t;
    if (scheme == "wss") {
        t.tls = true;
        t.port = "443";
    } else if (scheme == "ws") {
        t.tls = false;
        t.port = "80";
    } else {
        return std::unexpected(std::string("unsupported WebSocket address (wss required)"));
    }
    std::string_view rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return std::unexpected(std::string("invalid WebSocket address"));
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("invalid WebSocket address"));
        t.host = std::string(authority.substr(1, close - 1));
        t.ip_literal = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || after.size() == 1)
                return std::unexpected(std::string("invalid WebSocket address"));
            t.port = std::string(after.substr(1));
        }
    } else {
        auto colon = authority.rfind(':');
        t.host = text_util::ascii_lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) t.port = std::string(authority.substr(colon + 1));
        error_code ec;
        asio::ip::make_address(t.host, ec);
        t.ip_literal = !ec;
    }
    if (t.host.empty() || t.port.empty() ||
        !std::all_of(t.port.begin(), t.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(std::string("invalid WebSocket address"));
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    t.path = tail.empty() ? "/" : (tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
    // The address carries tokens: plain ws only to this machine.
    if (!t.tls && !is_loopback(t.host))
        return std::unexpected(std::string("unsupported WebSocket address (wss required)"));
    return t;
}

using Plain = websocket::stream<beast::tcp_stream>;
using Tls = websocket::stream<ssl::stream<beast::tcp_stream>>;

// One connection, plain or TLS. Everything on it runs on its strand; writes
// (messages and the close) go out one at a time from a queue, as Beast allows
// one write in flight beside one read.
template <class WS>
class Socket final : public WebSocket::Impl, public std::enable_shared_from_this<Socket<WS>> {
public:
    explicit Socket(rt::Strand strand) requires std::same_as<WS, Plain> : strand_(strand), ws_(strand) {}
    Socket(rt::Strand strand, std::shared_ptr<ssl::context> ctx) requires std::same_as<WS, Tls>
        : strand_(strand), ctx_(std::move(ctx)), ws_(strand, *ctx_) {}

    rt::Strand& strand() { return strand_; }
    WS& ws() { return ws_; }

    void receive(std::function<void(Message)> on_message) override {
        asio::co_spawn(strand_, read_loop(this->shared_from_this(), std::move(on_message)), asio::detached);
    }
    void send(std::string data, bool text, Sent done) override {
        queue(Out{false, std::move(data), text, std::move(done), {}});
    }
    void close(std::function<void()> done) override { queue(Out{true, {}, true, {}, std::move(done)}); }

private:
    struct Out {
        bool close = false;
        std::string data;
        bool text = true;
        Sent sent;
        std::function<void()> closed;
    };

    void queue(Out out) {
        asio::post(strand_, [self = this->shared_from_this(), out = std::move(out)]() mutable {
            self->out_.push_back(std::move(out));
            if (self->writing_) return;
            self->writing_ = true;
            asio::co_spawn(self->strand_, write_loop(self), asio::detached);
        });
    }

    static rt::Task<void> write_loop(std::shared_ptr<Socket> self) {
        while (!self->out_.empty()) {
            Out out = std::move(self->out_.front());
            self->out_.pop_front();
            error_code ec;
            if (out.close) {
                self->closing_ = true;
                co_await self->ws_.async_close(websocket::close_code::normal,
                                               asio::redirect_error(asio::use_awaitable, ec));
                if (out.closed) out.closed();
                continue;
            }
            self->ws_.text(out.text);
            co_await self->ws_.async_write(asio::buffer(out.data), asio::redirect_error(asio::use_awaitable, ec));
            if (!out.sent) continue;
            if (ec)
                out.sent(std::unexpected(ec.message()));
            else
                out.sent({});
        }
        self->writing_ = false;
    }

    static rt::Task<void> read_loop(std::shared_ptr<Socket> self, std::function<void(Message)> on_message) {
        for (;;) {
            beast::flat_buffer buffer;
            error_code ec;
            co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            // Our own close ends a pending read with "operation aborted".
            if (ec == websocket::error::closed || (self->closing_ && ec == asio::error::operation_aborted)) {
                // The server's close frame, as its code and reason.
                std::string why;
                if (ec == websocket::error::closed && !self->closing_ &&
                    self->ws_.reason().code != websocket::close_code::none) {
                    const auto& reason = self->ws_.reason();
                    why = std::to_string(static_cast<unsigned>(reason.code));
                    if (!reason.reason.empty()) why += " " + std::string(reason.reason.data(), reason.reason.size());
                }
                on_message({Message::Kind::closed, std::move(why)});
                co_return;
            }
            if (ec) {
                on_message({Message::Kind::failed, ec.message()});
                co_return;
            }
            auto kind = self->ws_.got_text() ? Message::Kind::text : Message::Kind::binary;
            on_message({kind, beast::buffers_to_string(buffer.data())});
        }
    }

    rt::Strand strand_;
    std::shared_ptr<ssl::context> ctx_;  // outlives the stream made with it
    WS ws_;
    std::deque<Out> out_;  // on the strand only
    bool writing_ = false;
    bool closing_ = false;  // the closing handshake has started
};

// Ends a connection attempt at its deadline on the program clock: `expire`
// cancels what is in flight. Runs on the attempt's strand.
struct Watchdog {
    explicit Watchdog(rt::Strand& strand) : timer(strand) {}
    asio::steady_timer timer;
    bool over = false;
    bool expired = false;
    std::function<void()> expire;

    static rt::Task<void> run(std::shared_ptr<Watchdog> self, clk::MonoTime deadline) {
        while (!self->over && clk::now() < deadline) {
            self->timer.expires_at(rt::wake_time(deadline));
            error_code ec;
            co_await self->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (self->over) co_return;
        self->expired = true;
        if (self->expire) self->expire();
    }
    void stop() {
        over = true;
        expire = nullptr;
        timer.cancel();
    }
};

template <class WS>
rt::Task<std::expected<WebSocket, std::string>> open(std::shared_ptr<Socket<WS>> sock, Target target, Options options) {
    auto dog = std::make_shared<Watchdog>(sock->strand());
    struct StopOnExit {
        Watchdog& dog;
        ~StopOnExit() { dog.stop(); }
    } stop_on_exit{*dog};
    tcp::resolver resolver(sock->strand());
    auto& lowest = beast::get_lowest_layer(sock->ws());
    dog->expire = [&resolver, &lowest] {
        resolver.cancel();
        lowest.close();
    };
    auto deadline = clk::now() + options.timeout;
    asio::co_spawn(sock->strand(), Watchdog::run(dog, deadline), asio::detached);

    error_code ec;
    auto endpoints =
        co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
    if (dog->expired) co_return std::unexpected(TIMED_OUT);
    if (ec) co_return std::unexpected(ec.message());
    co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (dog->expired) co_return std::unexpected(TIMED_OUT);
    if (ec) co_return std::unexpected(ec.message());
    lowest.socket().set_option(tcp::no_delay(true), ec);

    if constexpr (std::same_as<WS, Tls>) {
        // The certificate must chain to a trusted root and name the host.
        auto& tls = sock->ws().next_layer();
        if (!target.ip_literal &&
            !SSL_set_tlsext_host_name(tls.native_handle(), const_cast<char*>(target.host.c_str())))
            co_return std::unexpected(std::string("could not set the TLS server name"));
        tls.set_verify_callback(ssl::host_name_verification(target.host));
        co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (dog->expired) co_return std::unexpected(TIMED_OUT);
        if (ec) co_return std::unexpected(ec.message());
    }

    auto& ws = sock->ws();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    if (!options.headers.empty()) {
        auto decorate = [headers = options.headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        };
        ws.set_option(websocket::stream_base::decorator(decorate));
    }
    bool default_port = target.port == (target.tls ? "443" : "80");
    std::string host_header = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                              (default_port ? "" : ":" + target.port);
    co_await ws.async_handshake(host_header, target.path, asio::redirect_error(asio::use_awaitable, ec));
    if (dog->expired) co_return std::unexpected(TIMED_OUT);
    if (ec) co_return std::unexpected(ec.message());
    std::shared_ptr<WebSocket::Impl> impl = sock;
    co_return WebSocket(std::move(impl));
}

}  // namespace

void WebSocket::connect(Options options, Connected done) {
    auto target = parse_target(options.url);
    if (!target) return done(std::unexpected(target.error()));
    rt::Runtime* runtime = rt::RT();
    if (!runtime) return done(std::unexpected(std::string("no async runtime")));
    auto strand = runtime->strand();
    std::shared_ptr<ssl::context> ctx;
    if (target->tls) {
        error_code ec;
        try {
            ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
        } catch (const std::exception& e) {
            return done(std::unexpected(std::string(e.what())));
        }
        ctx->set_default_verify_paths(ec);
        if (ec) return done(std::unexpected(ec.message()));
        ctx->set_verify_mode(ssl::verify_peer);
    }
    auto finish = [done = std::move(done)](std::exception_ptr e, std::expected<WebSocket, std::string> result) {
        if (e)
            done(std::unexpected(rt::detail::describe(e)));
        else
            done(std::move(result));
    };
    if (ctx) {
        auto sock = std::make_shared<Socket<Tls>>(strand, std::move(ctx));
        asio::co_spawn(strand, open(sock, std::move(*target), std::move(options)), std::move(finish));
    } else {
        auto sock = std::make_shared<Socket<Plain>>(strand);
        asio::co_spawn(strand, open(sock, std::move(*target), std::move(options)), std::move(finish));
    }
}

void WebSocket::receive(std::function<void(Message)> on_message) {
    if (impl_)
        impl_->receive(std::move(on_message));
    else if (on_message)
        on_message({Message::Kind::failed, "not connected"});
}

void WebSocket::send(std::string data, bool text, Sent done) {
    if (impl_)
        impl_->send(std::move(data), text, std::move(done));
    else if (done)
        done(std::unexpected(std::string("not connected")));
}

void WebSocket::close(std::function<void()> done) {
    if (impl_)
        impl_->close(std::move(done));
    else if (done)
        done();
}

}  // namespace net::ws
