// The listening half the loopback peers share (included by their sources
// only): a socket on 127.0.0.1 at a port the system picks, an accept thread
// that gives every connection TCP_NODELAY, an entry in `conns` and a thread
// of its own, and a stop that ends them all.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "peers/http_peer.hpp"

namespace peers::detail {

using tcp = boost::asio::ip::tcp;

// What every connection has; a peer may use a struct of its own with these
// two members and more.
struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
};

template <class Conn = Connection>
class LoopbackListener {
public:
    LoopbackListener() = default;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { stop(); }

    // Starts listening; `serve(conn)` runs on the connection's own thread.
    void start(std::function<void(Conn&)> serve) {
        serve_ = std::move(serve);
        tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
        port = acceptor_.local_endpoint().port();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    // Wakes the blocking accept and reads, then waits for every thread; the
    // descriptors are closed only after their threads have ended. Stopping
    // twice does nothing.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        cv.notify_all();
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        if (accept_thread_.joinable()) accept_thread_.join();
        std::list<Conn> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(conns);
        }
        for (auto& c : taken) ::shutdown(c.socket->native_handle(), SHUT_RDWR);
        for (auto& c : taken)
            if (c.thread.joinable()) c.thread.join();
        boost::beast::error_code ec;
        acceptor_.close(ec);
    }

    boost::asio::io_context ioc;
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;  // notified on stop; peers use it for their own waits too
    bool stopping = false;               // under `mutex`
    std::list<Conn> conns;               // under `mutex`; entries stay put until stop

private:
    void accept_loop() {
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(ioc);
            boost::beast::error_code ec;
            acceptor_.accept(*sock, ec);
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (ec) continue;
            sock->set_option(tcp::no_delay(true), ec);
            Conn& c = conns.emplace_back();
            c.socket = std::move(sock);
            c.thread = std::thread([this, &c] { serve_(c); });
        }
    }

    tcp::acceptor acceptor_{ioc};
    std::thread accept_thread_;
    std::function<void(Conn&)> serve_;
};

// The request line and headers of an HTTP message as a logged Request (the
// body is left to the caller).
template <class Message>
Request request_head(const Message& msg) {
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return req;
}

}  // namespace peers::detail
