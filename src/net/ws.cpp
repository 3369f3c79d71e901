#include "net/ws.hpp"

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <concepts>
#include <deque>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/clk.hpp"
#include "base/text_util.hpp"
#include "framework/async.hpp"
#include "net/net.hpp"
#include "net/stream_detail.hpp"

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

std::expected<Address, std::string> parse_target(std::string_view url) {
    auto t = parse_address(url, "wss", "ws");
    if (!t && t.error() == AddressError::scheme)
        return std::unexpected(std::string("unsupported WebSocket address (wss required)"));
    if (!t) return std::unexpected(std::string("invalid WebSocket address"));
    // The address carries tokens: plain ws only to this machine.
    if (!t->tls && !is_loopback(t->host))
        return std::unexpected(std::string("unsupported WebSocket address (wss required)"));
    return std::move(*t);
}

// A write's completion handler marked as the continuation of the handler
// that started the write: when the socket takes the message at once, the
// runtime runs the completion on the same thread instead of waking another
// worker for it.
template <class F>
struct Continued {
    F f;
    template <class... Args>
    void operator()(Args&&... args) {
        f(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(Continued*) { return true; }
};

using Plain = websocket::stream<beast::tcp_stream>;
using Tls = websocket::stream<ssl::stream<beast::tcp_stream>>;

// One connection, plain or TLS. Everything on it runs on its strand; writes
// (messages and the close) go out one at a time from a queue, as Beast allows
// one write in flight beside one read.
template <class WS>
class Socket final : public WebSocket::Impl, public std::enable_shared_from_this<Socket<WS>> {
public:
    explicit Socket(rt::Strand strand) requires std::same_as<WS, Plain> : strand_(strand), ws_(strand) {}
    Socket(rt::Strand strand, std::shared_ptr<TlsTrust> trust) requires std::same_as<WS, Tls>
        : strand_(strand), trust_(std::move(trust)), ws_(strand, trust_->context) {}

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

    // Deferred, not posted: called from a runtime thread (a task awaiting
    // its send), the write starts on that same thread once the caller's
    // handler returns, instead of waking another worker for every message.
    void queue(Out out) {
        asio::defer(strand_, [self = this->shared_from_this(), out = std::move(out)]() mutable {
            self->out_.push_back(std::move(out));
            if (self->writing_) return;
            self->writing_ = true;
            write_next(std::move(self));
        });
    }

    // Writes the queue's head, then the next: completion handlers rather
    // than a coroutine per message, which a stream of small audio messages
    // would pay for every time. On the strand.
    static void write_next(std::shared_ptr<Socket> self) {
        if (self->out_.empty()) {
            self->writing_ = false;
            return;
        }
        self->current_ = std::move(self->out_.front());
        self->out_.pop_front();
        auto& ws = self->ws_;
        if (self->current_.close) {
            self->closing_ = true;
            ws.async_close(websocket::close_code::normal, [self](error_code) mutable {
                if (auto closed = std::move(self->current_.closed)) closed();
                write_next(std::move(self));
            });
            return;
        }
        ws.text(self->current_.text);
        auto written = [self](error_code ec, std::size_t) mutable {
            Out done = std::move(self->current_);
            if (done.sent) {
                if (ec)
                    done.sent(std::unexpected(ec.message()));
                else
                    done.sent({});
            }
            write_next(std::move(self));
        };
        ws.async_write(asio::buffer(self->current_.data), Continued<decltype(written)>{std::move(written)});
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
    std::shared_ptr<TlsTrust> trust_;  // outlives the stream made with it
    WS ws_;
    std::deque<Out> out_;  // on the strand only
    Out current_;          // being written; on the strand only
    bool writing_ = false;
    bool closing_ = false;  // the closing handshake has started
};

template <class WS>
rt::Task<std::expected<WebSocket, std::string>> open(std::shared_ptr<Socket<WS>> sock, Address target,
                                                     Options options) {
    auto dog = detail::watch(sock->strand(), clk::now() + options.timeout);
    struct StopOnExit {
        detail::Watchdog& dog;
        ~StopOnExit() { dog.stop(); }
    } stop_on_exit{*dog};
    auto opened = co_await detail::establish(sock->strand(), sock->ws().next_layer(), target, *dog);
    if (!opened) co_return std::unexpected(std::move(opened.error().text));

    auto& ws = sock->ws();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    if (!options.headers.empty()) {
        auto decorate = [headers = options.headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        };
        ws.set_option(websocket::stream_base::decorator(decorate));
    }
    error_code ec;
    co_await ws.async_handshake(target.host_header, target.path, asio::redirect_error(asio::use_awaitable, ec));
    if (dog->expired) co_return std::unexpected(std::string("timed out while connecting"));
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
    std::shared_ptr<TlsTrust> trust;
    if (target->tls) {
        auto made = detail::make_trust();
        if (!made) return done(std::unexpected(made.error()));
        trust = std::move(*made);
    }
    auto finish = [done = std::move(done)](std::exception_ptr e, std::expected<WebSocket, std::string> result) {
        if (e)
            done(std::unexpected(rt::detail::describe(e)));
        else
            done(std::move(result));
    };
    if (trust) {
        auto sock = std::make_shared<Socket<Tls>>(strand, std::move(trust));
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
