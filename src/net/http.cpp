#include "net/http.hpp"

#include <boost/beast/http.hpp>

#include "net/stream_detail.hpp"

namespace net {

namespace detail {

std::expected<std::shared_ptr<TlsTrust>, std::string> make_trust() {
    std::shared_ptr<TlsTrust> trust;
    try {
        trust = std::make_shared<TlsTrust>();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    error_code ec;
    trust->context.set_default_verify_paths(ec);
    if (ec) return std::unexpected(ec.message());
    trust->context.set_verify_mode(ssl::verify_peer);
    return trust;
}

}  // namespace detail

namespace http {

namespace rt = framework::async;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using boost::system::error_code;

std::expected<std::shared_ptr<TlsTrust>, std::string> trust() { return detail::make_trust(); }

std::string Response::header(std::string_view name) const {
    for (const auto& f : headers)
        if (beast::iequals(f.name, name)) return f.value;
    return {};
}

std::string Response::status_line() const {
    return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

struct Connection::Impl {
    explicit Impl(rt::Strand s) : strand(s) {}
    virtual ~Impl() = default;
    virtual rt::Task<error_code> write(bhttp::request<bhttp::string_body>& req) = 0;
    virtual rt::Task<error_code> read_header() = 0;
    virtual rt::Task<error_code> read_some() = 0;
    virtual beast::tcp_stream& lowest() = 0;

    rt::Strand strand;
    beast::flat_buffer buffer;
    std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
};

namespace {

template <class Stream>
struct Conn final : Connection::Impl {
    explicit Conn(rt::Strand s) requires std::is_same_v<Stream, detail::PlainStream> : Impl(s), stream(s) {}
    Conn(rt::Strand s, std::shared_ptr<TlsTrust> t) requires std::is_same_v<Stream, detail::TlsStream>
        : Impl(s), trust(std::move(t)), stream(s, trust->context) {}

    rt::Task<error_code> write(bhttp::request<bhttp::string_body>& req) override {
        error_code ec;
        co_await bhttp::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }
    rt::Task<error_code> read_header() override {
        error_code ec;
        co_await bhttp::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }
    rt::Task<error_code> read_some() override {
        error_code ec;
        co_await bhttp::async_read_some(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }
    beast::tcp_stream& lowest() override { return beast::get_lowest_layer(stream); }

    std::shared_ptr<TlsTrust> trust;  // outlives the stream made with it
    Stream stream;
};

template <class Stream>
rt::Task<std::expected<void, ConnectError>> establish(std::shared_ptr<Conn<Stream>> c, const Address& to,
                                                      clk::MonoTime deadline) {
    auto dog = detail::watch(c->strand, deadline);
    struct StopOnExit {
        detail::Watchdog& dog;
        ~StopOnExit() { dog.stop(); }
    } stop_on_exit{*dog};
    co_return co_await detail::establish(c->strand, c->stream, to, *dog);
}

}  // namespace

rt::Task<std::expected<Connection, ConnectError>> Connection::open(rt::Strand strand, const Address& to,
                                                                   clk::MonoTime deadline,
                                                                   std::shared_ptr<TlsTrust> tls) {
    if (to.tls) {
        if (!tls) co_return std::unexpected(ConnectError{ConnectStage::tls, "no trust settings for TLS"});
        auto c = std::make_shared<Conn<detail::TlsStream>>(strand, std::move(tls));
        auto opened = co_await establish(c, to, deadline);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        co_return Connection(std::move(c));
    }
    auto c = std::make_shared<Conn<detail::PlainStream>>(strand);
    auto opened = co_await establish(c, to, deadline);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return Connection(std::move(c));
}

rt::Task<std::expected<void, std::string>> Connection::write(Request request) {
    if (!impl_) co_return std::unexpected(std::string("not connected"));
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(request.method), request.target, 11};
    if (req.method() == bhttp::verb::unknown) req.method_string(request.method);
    req.set(bhttp::field::host, request.host);
    for (auto& f : request.headers) req.set(f.name, f.value);
    req.keep_alive(request.keep_alive);
    req.body() = std::move(request.body);
    req.prepare_payload();
    auto ec = co_await impl_->write(req);
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

rt::Task<std::expected<Response, std::string>> Connection::read_header() {
    if (!impl_) co_return std::unexpected(std::string("not connected"));
    impl_->parser.emplace();
    impl_->parser->body_limit(boost::none);  // the caller bounds what it keeps
    auto ec = co_await impl_->read_header();
    if (ec) co_return std::unexpected(ec.message());
    const auto& h = impl_->parser->get().base();
    Response r;
    r.status = h.result_int();
    r.reason = std::string(h.reason());
    if (r.reason.empty()) r.reason = std::string(bhttp::obsolete_reason(h.result()));
    for (const auto& f : h) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    r.keep_alive = impl_->parser->keep_alive();
    if (auto length = impl_->parser->content_length()) r.content_length = *length;
    co_return r;
}

rt::Task<std::expected<std::size_t, std::string>> Connection::read_body(std::span<char> into) {
    if (!impl_ || !impl_->parser) co_return std::unexpected(std::string("not connected"));
    auto& parser = *impl_->parser;
    while (!parser.is_done()) {
        parser.get().body().data = into.data();
        parser.get().body().size = into.size();
        auto ec = co_await impl_->read_some();
        // A full piece ends a read with "need buffer": that is no failure.
        if (ec && ec != bhttp::error::need_buffer) co_return std::unexpected(ec.message());
        std::size_t n = into.size() - parser.get().body().size;
        if (n > 0) co_return n;
    }
    co_return std::size_t{0};
}

bool Connection::body_done() const { return impl_ && impl_->parser && impl_->parser->is_done(); }

bool Connection::got_some() const { return impl_ && impl_->parser && impl_->parser->got_some(); }

void Connection::close() {
    if (!impl_) return;
    error_code ec;
    impl_->lowest().socket().close(ec);
}

}  // namespace http
}  // namespace net
