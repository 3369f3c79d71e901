#include "peers/ws_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>

#include "peers/loopback_listener.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace peers {

struct WsPeer::Impl {
    struct Conn {
        std::shared_ptr<tcp::socket> socket;
        std::shared_ptr<websocket::stream<tcp::socket&>> ws;  // set after the handshake
        std::shared_ptr<std::mutex> write_mutex = std::make_shared<std::mutex>();
        std::thread thread;
    };
    detail::LoopbackListener<Conn> listener;
    std::mutex& mutex = listener.mutex;
    std::condition_variable& cv = listener.cv;
    std::list<Conn>& conns = listener.conns;

    std::vector<WsMessage> opening;
    std::function<std::vector<WsMessage>(const WsMessage&)> handler;
    std::vector<Request> handshakes;
    std::vector<WsMessage> received;
    std::size_t open_count = 0;

    void start() {
        listener.start([this](Conn& c) { serve(&c); });
    }

    static void send(websocket::stream<tcp::socket&>& ws, std::mutex& m, const WsMessage& msg, beast::error_code& ec) {
        std::lock_guard lock(m);
        ws.binary(msg.binary);
        ws.write(asio::buffer(msg.data), ec);
    }

    void serve(Conn* c) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> upgrade;
        http::read(*c->socket, buffer, upgrade, ec);
        if (ec || !websocket::is_upgrade(upgrade)) return finish(c);

        Request hs = detail::request_head(upgrade);

        auto ws = std::make_shared<websocket::stream<tcp::socket&>>(*c->socket);
        ws->accept(upgrade, ec);
        if (ec) return finish(c);
        std::vector<WsMessage> first;
        {
            std::lock_guard lock(mutex);
            c->ws = ws;
            handshakes.push_back(std::move(hs));
            ++open_count;
            first = opening;
        }
        cv.notify_all();
        for (const auto& m : first) {
            send(*ws, *c->write_mutex, m, ec);
            if (ec) return finish(c);
        }
        for (;;) {
            beast::flat_buffer in;
            ws->read(in, ec);
            if (ec) break;
            WsMessage msg{!ws->got_text(), beast::buffers_to_string(in.data())};
            std::function<std::vector<WsMessage>(const WsMessage&)> h;
            {
                std::lock_guard lock(mutex);
                received.push_back(msg);
                h = handler;
            }
            cv.notify_all();
            if (!h) continue;
            for (const auto& reply : h(msg)) {
                send(*ws, *c->write_mutex, reply, ec);
                if (ec) break;
            }
            if (ec) break;
        }
        finish(c);
    }

    void finish(Conn* c) {
        beast::error_code ec;
        c->socket->shutdown(tcp::socket::shutdown_both, ec);
        std::lock_guard lock(mutex);
        c->ws.reset();
    }

    void stop() { listener.stop(); }
};

WsPeer::WsPeer() : impl_(std::make_unique<Impl>()) { impl_->start(); }
WsPeer::~WsPeer() { stop(); }

std::uint16_t WsPeer::port() const { return impl_->listener.port; }
std::string WsPeer::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(impl_->listener.port) + path;
}

void WsPeer::on_open(std::vector<WsMessage> messages) {
    std::lock_guard lock(impl_->mutex);
    impl_->opening = std::move(messages);
}

void WsPeer::on_message(std::function<std::vector<WsMessage>(const WsMessage&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void WsPeer::broadcast(const WsMessage& message) {
    std::vector<std::pair<std::shared_ptr<websocket::stream<tcp::socket&>>, std::shared_ptr<std::mutex>>> targets;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& c : impl_->conns)
            if (c.ws) targets.emplace_back(c.ws, c.write_mutex);
    }
    for (auto& [ws, m] : targets) {
        beast::error_code ec;
        Impl::send(*ws, *m, message, ec);
    }
}

std::vector<Request> WsPeer::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

std::vector<WsMessage> WsPeer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

bool WsPeer::wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->received.size() >= n; });
}

bool WsPeer::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->open_count >= n; });
}

void WsPeer::stop() {
    if (impl_) impl_->stop();
}

}  // namespace peers
