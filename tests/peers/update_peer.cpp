#include "peers/update_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "peers/loopback_listener.hpp"
#include "peers/tls_server.hpp"
#include "peers/speech_peer.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace peers {

namespace update_peer_detail {

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace update_peer_detail

struct UpdatePeer::Impl {
    detail::LoopbackListener<> listener;
    std::mutex& mutex = listener.mutex;
    std::condition_variable& cv = listener.cv;

    Mode mode = Mode::plain;
    TestCert cert;
    std::unique_ptr<ssl::context> tls;
    std::map<std::string, File> files;
    std::optional<std::filesystem::path> dir;
    std::vector<Request> log;

    std::optional<File> find(const std::string& path) {
        std::lock_guard lock(mutex);
        if (auto it = files.find(path); it != files.end()) return it->second;
        if (!dir || path.size() < 2 || path.find('/', 1) != std::string::npos || path.find("..") != std::string::npos)
            return std::nullopt;
        std::ifstream in(*dir / path.substr(1), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream ss;
        ss << in.rdbuf();
        return File::of(ss.str());
    }

    template <class Stream>
    void answer(Stream& stream) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::read(stream, buffer, req, ec);
        if (ec) return;
        Request logged = detail::request_head(req);
        {
            std::lock_guard lock(mutex);
            log.push_back(logged);
        }
        cv.notify_all();
        std::optional<File> found = find(logged.path);
        File file = found ? *found : File::of("not found");
        if (!found) file.status = 404;
        if (file.delay.count() > 0) {
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, file.delay, [&] { return listener.stopping; })) return;
        }
        const std::string& body = *file.body;
        std::string head = "HTTP/1.1 " + std::to_string(file.status) + " " + update_peer_detail::reason(file.status) +
                           "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
        if (!file.location.empty()) head += "Location: " + file.location + "\r\n";
        if (file.framing == Framing::length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (file.framing == Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
        head += "\r\n";
        asio::write(stream, asio::buffer(head), ec);
        if (ec) return;
        const std::size_t end = std::min(body.size(), file.cut_at.value_or(body.size()));
        constexpr std::size_t kBlock = 1 << 20;
        for (std::size_t at = 0; at < end && !ec; at += kBlock) {
            std::size_t n = std::min(kBlock, end - at);
            if (file.framing == Framing::chunked) {
                std::ostringstream size;
                size << std::hex << n << "\r\n";
                asio::write(stream, asio::buffer(size.str()), ec);
            }
            if (!ec) asio::write(stream, asio::buffer(body.data() + at, n), ec);
            if (!ec && file.framing == Framing::chunked) asio::write(stream, asio::buffer("\r\n", 2), ec);
        }
        if (!ec && !file.cut_at && file.framing == Framing::chunked)
            asio::write(stream, asio::buffer("0\r\n\r\n", 5), ec);
    }

    void serve(detail::Connection& c) {
        beast::error_code ec;
        if (mode == Mode::plain) {
            answer(*c.socket);
        } else {
            ssl::stream<tcp::socket&> stream(*c.socket, *tls);
            stream.handshake(ssl::stream_base::server, ec);
            if (!ec) {
                answer(stream);
                stream.shutdown(ec);
            }
        }
        c.socket->shutdown(tcp::socket::shutdown_both, ec);
    }
};

UpdatePeer::UpdatePeer(Mode mode, std::string cert_host) : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    if (mode == Mode::tls) {
        impl_->cert = make_test_cert(cert_host);
        impl_->tls = tls_server::context_for(impl_->cert);
    }
    impl_->listener.start([this](detail::Connection& c) { impl_->serve(c); });
}

UpdatePeer::~UpdatePeer() { stop(); }

void UpdatePeer::stop() { impl_->listener.stop(); }

std::uint16_t UpdatePeer::port() const { return impl_->listener.port; }

std::string UpdatePeer::url(const std::string& path, const std::string& host) const {
    if (impl_->mode == Mode::plain) return "http://127.0.0.1:" + std::to_string(port()) + path;
    return "https://" + host + ":" + std::to_string(port()) + path;
}

const std::string& UpdatePeer::cert_pem() const { return impl_->cert.cert_pem; }

void UpdatePeer::serve(const std::string& path, File file) {
    std::lock_guard lock(impl_->mutex);
    impl_->files[path] = std::move(file);
}

void UpdatePeer::serve_directory(std::filesystem::path dir) {
    std::lock_guard lock(impl_->mutex);
    impl_->dir = std::move(dir);
}

std::vector<Request> UpdatePeer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t UpdatePeer::count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& r : impl_->log) n += r.path == path;
    return n;
}

void UpdatePeer::clear_log() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

}  // namespace peers
