// How the network layer opens a connection: resolve, connect, TCP_NODELAY,
// and for TLS the server name sent and the certificate checked against the
// trust store and the host name, all within one deadline on the program
// clock. Shared by the WebSocket client and the HTTP connection. It carries
// Beast and Asio, so only this folder's own .cpp files include it.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "base/clk.hpp"
#include "framework/async.hpp"
#include "net/net.hpp"

namespace net {

// The trust settings of https and wss connections: the system's store, or
// SSL_CERT_FILE / SSL_CERT_DIR, as they were when it was made.
struct TlsTrust {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

namespace detail {

namespace rt = framework::async;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using PlainStream = beast::tcp_stream;
using TlsStream = ssl::stream<beast::tcp_stream>;

std::expected<std::shared_ptr<TlsTrust>, std::string> make_trust();

// Ends a connection attempt at its deadline on the program clock: `expire`
// cancels what is in flight. It runs on the attempt's strand, while the
// attempt itself may resume on another thread: `stop` and the firing are
// serialised, so once `stop` has returned `expire` is neither running nor
// run later, and the stream it closes may go.
struct Watchdog : std::enable_shared_from_this<Watchdog> {
    explicit Watchdog(rt::Strand& strand) : timer(strand) {}
    asio::steady_timer timer;
    std::mutex mu;
    std::atomic<bool> over{false};
    std::atomic<bool> expired{false};
    std::function<void()> expire;  // under mu

    static rt::Task<void> run(std::shared_ptr<Watchdog> self, clk::MonoTime deadline) {
        while (!self->over && clk::now() < deadline) {
            self->timer.expires_at(rt::wake_time(deadline));
            error_code ec;
            co_await self->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        std::lock_guard lock(self->mu);
        if (self->over) co_return;
        self->expired = true;
        if (self->expire) self->expire();
    }
    void stop() {
        {
            std::lock_guard lock(mu);
            over = true;
            expire = nullptr;
        }
        // The timer belongs to the strand: cancelled there.
        asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
    }
    void set_expire(std::function<void()> fn) {
        std::lock_guard lock(mu);
        expire = std::move(fn);
    }
};

// Starts a watchdog for `deadline` on `strand`; its owner stops it before
// the stream it closes goes away.
inline std::shared_ptr<Watchdog> watch(rt::Strand& strand, clk::MonoTime deadline) {
    auto dog = std::make_shared<Watchdog>(strand);
    asio::co_spawn(strand, Watchdog::run(dog, deadline), asio::detached);
    return dog;
}

// Resolves and connects `stream` (a PlainStream or TlsStream made on
// `strand`), sets TCP_NODELAY and, for TLS, performs the checked handshake.
// `dog` closes the socket when the deadline passes; afterwards it still
// closes the socket, so a caller may keep it running over later steps.
template <class Stream>
rt::Task<std::expected<void, ConnectError>> establish(rt::Strand& strand, Stream& stream, const Address& to,
                                                      Watchdog& dog) {
    auto& lowest = beast::get_lowest_layer(stream);
    tcp::resolver resolver(strand);
    dog.set_expire([&resolver, &lowest] {
        resolver.cancel();
        lowest.close();
    });
    auto timed_out = [] {
        return std::unexpected(ConnectError{ConnectStage::timed_out, "timed out while connecting"});
    };
    error_code ec;
    auto endpoints = co_await resolver.async_resolve(to.host, to.port, asio::redirect_error(asio::use_awaitable, ec));
    if (dog.expired) co_return timed_out();
    dog.set_expire([&lowest] { lowest.close(); });
    if (ec) co_return std::unexpected(ConnectError{ConnectStage::resolve, ec.message()});
    co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (dog.expired) co_return timed_out();
    if (ec) co_return std::unexpected(ConnectError{ConnectStage::connect, ec.message()});
    lowest.socket().set_option(tcp::no_delay(true), ec);

    if constexpr (std::is_same_v<Stream, TlsStream>) {
        // The certificate must chain to a trusted root and name the host.
        if (!to.ip_literal && !SSL_set_tlsext_host_name(stream.native_handle(), const_cast<char*>(to.host.c_str())))
            co_return std::unexpected(ConnectError{ConnectStage::tls, "could not set the TLS server name"});
        stream.set_verify_callback(ssl::host_name_verification(to.host));
        co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (dog.expired) co_return timed_out();
        if (ec) co_return std::unexpected(ConnectError{ConnectStage::tls, ec.message()});
    }
    co_return std::expected<void, ConnectError>{};
}

}  // namespace detail
}  // namespace net
