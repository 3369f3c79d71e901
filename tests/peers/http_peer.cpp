#include "peers/http_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <deque>
#include <mutex>

#include "peers/loopback_listener.hpp"
#include "base/text_util.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace peers {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::vector<std::string> split_path(std::string_view p) {
    std::vector<std::string> out;
    std::size_t i = 0;
    if (!p.empty() && p[0] == '/') i = 1;
    while (i <= p.size()) {
        auto j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool match(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
    auto ps = split_path(pattern);
    auto xs = split_path(path);
    std::map<std::string, std::string> bound;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (ps[i] == "*" && i + 1 == ps.size()) {
            params = std::move(bound);
            return xs.size() >= ps.size();
        }
        if (i >= xs.size()) return false;
        const auto& seg = ps[i];
        if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
            if (xs[i].empty()) return false;
            bound[seg.substr(1, seg.size() - 2)] = percent_decode(xs[i]);
        } else if (seg != xs[i]) {
            return false;
        }
    }
    if (xs.size() != ps.size()) return false;
    params = std::move(bound);
    return true;
}

bool method_matches(const std::string& want, const std::string& got) { return want == "*" || iequals(want, got); }

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
    return text_util::percent_decode(s, plus_is_space);
}

std::string Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

bool Request::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return true;
    return false;
}

std::string Request::query_param(std::string_view name) const {
    std::string_view q = query;
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        auto eq = pair.find('=');
        std::string key = percent_decode(pair.substr(0, eq), true);
        if (key == name)
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return {};
}

struct HttpPeer::Impl {
    detail::LoopbackListener<> listener;
    std::mutex& mutex = listener.mutex;
    std::condition_variable& cv = listener.cv;
    struct Route {
        std::string method, pattern;
        Handler handler;
    };
    std::vector<Route> routes;
    struct Script {
        std::string method, pattern;
        std::deque<Reply> replies;
    };
    std::vector<Script> scripts;
    std::function<std::optional<Reply>(const Request&)> gate;
    std::vector<Request> log;

    void start() {
        listener.start([this](detail::Connection& c) { serve(c.socket); });
    }

    Reply answer(Request& req) {
        std::function<std::optional<Reply>(const Request&)> g;
        {
            std::lock_guard lock(mutex);
            g = gate;
        }
        if (g) {
            if (auto r = g(req)) return *r;
        }
        Handler handler;
        {
            std::lock_guard lock(mutex);
            for (auto& s : scripts) {
                std::map<std::string, std::string> params;
                if (!s.replies.empty() && method_matches(s.method, req.method) && match(s.pattern, req.path, params)) {
                    Reply r = std::move(s.replies.front());
                    s.replies.pop_front();
                    return r;
                }
            }
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                std::map<std::string, std::string> params;
                if (method_matches(it->method, req.method) && match(it->pattern, req.path, params)) {
                    req.params = std::move(params);
                    handler = it->handler;
                    break;
                }
            }
        }
        if (!handler) return Reply::json(R"({"error":"not found"})", 404);
        try {
            return handler(req);
        } catch (...) {
            return Reply::json(std::string(R"({"error":"handler failed"})"), 500);
        }
    }

    void serve(std::shared_ptr<tcp::socket> sock) {
        // Reads take as much as the buffer has room for: with the few
        // hundred bytes it starts with, a large body would come in
        // thousands of small reads.
        beast::flat_buffer buffer;
        buffer.reserve(256 * 1024);
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            beast::error_code ec;
            http::read(*sock, buffer, parser, ec);
            if (ec) break;
            auto& msg = parser.get();
            Request req = detail::request_head(msg);
            req.body = std::move(msg.body());
            bool keep_alive = msg.keep_alive();

            // Match first so that the logged request carries its parameters.
            Reply reply = answer(req);
            {
                std::lock_guard lock(mutex);
                log.push_back(std::move(req));
            }
            cv.notify_all();
            if (reply.drop) break;
            if (reply.delay.count() > 0) {
                std::unique_lock lock(mutex);
                if (cv.wait_for(lock, reply.delay, [&] { return listener.stopping; })) break;
            }
            http::response<http::string_body> res{static_cast<http::status>(reply.status), msg.version()};
            if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
            for (const auto& [k, v] : reply.headers) res.set(k, v);
            res.body() = std::move(reply.body);
            res.keep_alive(keep_alive);
            res.prepare_payload();
            http::write(*sock, res, ec);
            if (ec || !keep_alive) break;
        }
        beast::error_code ec;
        sock->shutdown(tcp::socket::shutdown_both, ec);
    }

    void stop() { listener.stop(); }
};

HttpPeer::HttpPeer() : impl_(std::make_unique<Impl>()) { impl_->start(); }
HttpPeer::~HttpPeer() { stop(); }

std::uint16_t HttpPeer::port() const { return impl_->listener.port; }
std::string HttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->listener.port); }

void HttpPeer::route(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void HttpPeer::script(std::string method, std::string pattern, std::vector<Reply> replies) {
    std::lock_guard lock(impl_->mutex);
    for (auto& s : impl_->scripts) {
        if (s.method == method && s.pattern == pattern) {
            for (auto& r : replies) s.replies.push_back(std::move(r));
            return;
        }
    }
    impl_->scripts.push_back({std::move(method), std::move(pattern), {replies.begin(), replies.end()}});
}

void HttpPeer::set_gate(std::function<std::optional<Reply>(const Request&)> gate) {
    std::lock_guard lock(impl_->mutex);
    impl_->gate = std::move(gate);
}

std::vector<Request> HttpPeer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<Request> HttpPeer::requests_to(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Request> out;
    for (const auto& r : impl_->log)
        if (iequals(r.method, method) && r.path == path) out.push_back(r);
    return out;
}

std::size_t HttpPeer::count(std::string_view method, std::string_view path) const {
    return requests_to(method, path).size();
}

bool HttpPeer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

void HttpPeer::clear_log() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

void HttpPeer::stop() {
    if (impl_) impl_->stop();
}

std::size_t HttpPeer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->listener.conns.size();
}

}  // namespace peers
