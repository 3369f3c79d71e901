// A server over streamable HTTP: every message we send is a POST whose
// answer is nothing (202), one JSON body, or an event stream that carries the
// server's messages up to our reply. Connections are kept alive and reused.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "connectors/mcp/sse.hpp"
#include "connectors/mcp/transport.hpp"

namespace connectors::mcp {

namespace {

namespace rt = runtime;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A cut event stream is taken up again at most this many times per request.
constexpr int MAX_RESUMES = 3;
constexpr auto DEFAULT_RETRY = std::chrono::milliseconds(1000);
constexpr auto CLOSE_LIMIT = std::chrono::seconds(5);
constexpr std::size_t IDLE_KEPT = 4;

struct Target {
    bool tls = true;
    std::string host;  // without brackets
    std::string port;
    std::string path;  // path and query
    std::string host_header;
    bool ip_literal = false;
};

std::expected<Target, std::string> parse_url(std::string_view url) {
    const std::string invalid = "invalid MCP server address";
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::unexpected(invalid);
    std::string scheme = text_util::ascii_lower(url.substr(0, sep));
    Target t;
    if (scheme == "https") {
        t.port = "443";
    } else if (scheme == "http") {
        t.tls = false;
        t.port = "80";
    } else {
        return std::unexpected(invalid + " (http or https required)");
    }
    std::string_view rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::unexpected(invalid);
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(invalid);
        t.host = std::string(authority.substr(1, close - 1));
        t.ip_literal = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || after.size() == 1) return std::unexpected(invalid);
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
        return std::unexpected(invalid);
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    t.path = tail.empty() ? "/" : (tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
    bool default_port = t.port == (t.tls ? "443" : "80");
    t.host_header =
        (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + (default_port ? "" : ":" + t.port);
    return t;
}

// This machine, by name or number: the only place a bearer may go unencrypted.
bool is_loopback(const Target& t) {
    if (t.host == "localhost" || t.host == "::1") return true;
    error_code ec;
    auto v4 = asio::ip::make_address_v4(t.host, ec);
    return !ec && v4.to_bytes()[0] == 127;
}

std::string status_text(const http::response_header<>& h) {
    std::string reason(h.reason());
    if (reason.empty()) reason = std::string(http::obsolete_reason(h.result()));
    return "HTTP " + std::to_string(h.result_int()) + (reason.empty() ? "" : " " + reason);
}

bool has_type(const http::response_header<>& h, std::string_view type) {
    return text_util::ascii_lower(std::string_view(h[http::field::content_type])).starts_with(type);
}

// The id of a response among the messages of `text`, when it is `id`.
bool answers(std::string_view text, std::int64_t id) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    auto is_reply = [&](const nlohmann::json& m) {
        if (!m.is_object() || m.contains("method")) return false;
        auto it = m.find("id");
        return it != m.end() && it->is_number_integer() && it->get<std::int64_t>() == id;
    };
    if (message.is_array()) return std::any_of(message.begin(), message.end(), is_reply);
    return is_reply(message);
}

template <class Stream>
class HttpTransport : public Transport, public std::enable_shared_from_this<HttpTransport<Stream>> {
    static constexpr bool TLS = !std::is_same_v<Stream, beast::tcp_stream>;

public:
    HttpTransport(rt::Runtime& runtime, Target target, std::optional<std::string> bearer, std::string tag,
                  std::weak_ptr<Inbox> inbox)
        : runtime_(runtime),
          strand_(runtime.strand()),
          target_(std::move(target)),
          bearer_(std::move(bearer)),
          tag_(std::move(tag)),
          inbox_(std::move(inbox)) {}

    std::expected<void, std::string> prepare() {
        if constexpr (TLS) {
            // The certificate must chain to a trusted root and name the host.
            ctx_ = std::make_shared<ssl::context>(ssl::context::tls_client);
            error_code ec;
            ctx_->set_default_verify_paths(ec);
            if (ec) return std::unexpected(ec.message());
            ctx_->set_verify_mode(ssl::verify_peer);
        }
        return {};
    }

    void send(std::string message, std::optional<std::int64_t> id, clk::MonoTime deadline) override {
        auto self = this->shared_from_this();
        asio::co_spawn(strand_, post_message(self, std::move(message), id, deadline), asio::detached);
    }

    void initialized(const std::string& protocol_version) override {
        auto self = this->shared_from_this();
        asio::post(strand_, [self, protocol_version] { self->version_ = protocol_version; });
    }

    void close() override {
        auto self = this->shared_from_this();
        asio::co_spawn(strand_, end_session(self), asio::detached);
    }

private:
    struct Conn {
        template <class... A>
        explicit Conn(A&&... a) : stream(std::forward<A>(a)...) {}
        Stream stream;
        beast::flat_buffer buffer;
    };
    using ConnPtr = std::shared_ptr<Conn>;

    // The outcome of one exchange, for its caller.
    struct Answer {
        http::response_header<> header;
        std::string failure;  // when no answer came
    };

    auto& socket_of(Conn& c) { return beast::get_lowest_layer(c.stream); }

    void tell(auto&& f) {
        if (auto inbox = inbox_.lock()) f(*inbox);
    }

    // Closes `conn` when `deadline` (program clock) passes before `done`.
    static rt::Task<void> watchdog(std::shared_ptr<HttpTransport> self, std::weak_ptr<Conn> conn,
                                   std::shared_ptr<rt::Signal> done, std::shared_ptr<bool> finished,
                                   clk::MonoTime deadline) {
        while (!*finished && clk::now() < deadline) {
            bool woken = co_await done->wait(deadline);
            (void)woken;
        }
        if (*finished) co_return;
        if (auto c = conn.lock()) {
            *finished = true;
            error_code ec;
            self->socket_of(*c).socket().close(ec);
        }
    }

    // A kept connection when there is one (`fresh` false), else a new one.
    static rt::Task<std::expected<ConnPtr, std::string>> connect(std::shared_ptr<HttpTransport> self, bool fresh) {
        if (!fresh && !self->idle_.empty()) {
            auto c = std::move(self->idle_.back());
            self->idle_.pop_back();
            co_return c;
        }
        error_code ec;
        tcp::resolver resolver(self->strand_);
        auto endpoints = co_await resolver.async_resolve(self->target_.host, self->target_.port,
                                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected("could not resolve the server: " + ec.message());
        ConnPtr c;
        if constexpr (TLS)
            c = std::make_shared<Conn>(self->strand_, *self->ctx_);
        else
            c = std::make_shared<Conn>(self->strand_);
        co_await self->socket_of(*c).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected("could not connect to the server: " + ec.message());
        self->socket_of(*c).socket().set_option(tcp::no_delay(true), ec);
        if constexpr (TLS) {
            if (!self->target_.ip_literal &&
                !SSL_set_tlsext_host_name(c->stream.native_handle(), const_cast<char*>(self->target_.host.c_str())))
                co_return std::unexpected(std::string("could not set the TLS server name"));
            c->stream.set_verify_callback(ssl::host_name_verification(self->target_.host));
            co_await c->stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return std::unexpected("TLS handshake failed: " + ec.message());
        }
        co_return c;
    }

    void keep(ConnPtr c) {
        if (idle_.size() < IDLE_KEPT && !closed_) idle_.push_back(std::move(c));
    }

    http::request<http::string_body> request_for(http::verb verb, std::string body, const std::string& last_event) {
        http::request<http::string_body> req{verb, target_.path, 11};
        req.set(http::field::host, target_.host_header);
        req.set(http::field::user_agent, "CorvoLin");
        if (verb == http::verb::post) {
            req.set(http::field::content_type, "application/json");
            req.set(http::field::accept, "application/json, text/event-stream");
        } else if (verb == http::verb::get) {
            req.set(http::field::accept, "text/event-stream");
        }
        if (bearer_) req.set(http::field::authorization, "Bearer " + *bearer_);
        if (!session_id_.empty()) req.set("Mcp-Session-Id", session_id_);
        if (!version_.empty()) req.set("MCP-Protocol-Version", version_);
        if (!last_event.empty()) req.set("Last-Event-ID", last_event);
        req.keep_alive(true);
        req.body() = std::move(body);
        req.prepare_payload();
        return req;
    }

    // Sends one message and takes in what the server answers.
    static rt::Task<void> post_message(std::shared_ptr<HttpTransport> self, std::string message,
                                       std::optional<std::int64_t> id, clk::MonoTime deadline) {
        if (self->closed_) co_return;
        std::string no_event;
        auto failure = co_await exchange(self, http::verb::post, std::move(message), id, deadline, no_event, 0);
        if (failure.empty()) co_return;
        if (id)
            self->tell([&](Inbox& in) { in.fail(*id, failure); });
        else
            diag::err("[connectors] " + self->tag_ + ": " + failure);
    }

    // One HTTP exchange (POST of a message, or GET resuming an event stream);
    // the failure text, or empty.
    static rt::Task<std::string> exchange(std::shared_ptr<HttpTransport> self, http::verb verb, std::string body,
                                          std::optional<std::int64_t> id, clk::MonoTime deadline,
                                          std::string last_event, int resumed, bool fresh = false) {
        bool reused = !fresh && !self->idle_.empty();
        auto conn = co_await connect(self, fresh);
        if (!conn) co_return conn.error();
        auto c = *conn;
        auto finished = std::make_shared<bool>(false);
        auto done = std::make_shared<rt::Signal>(self->strand_);
        std::weak_ptr<Conn> weak = c;
        asio::co_spawn(self->strand_, watchdog(self, weak, done, finished, deadline), asio::detached);
        struct Finish {
            std::shared_ptr<bool> finished;
            std::shared_ptr<rt::Signal> done;
            ~Finish() {
                *finished = true;
                done->notify();
            }
        } finish{finished, done};

        error_code ec;
        auto req = self->request_for(verb, std::move(body), last_event);
        co_await http::async_write(c->stream, req, asio::redirect_error(asio::use_awaitable, ec));
        // A kept connection the server has meanwhile closed: once more on a new one.
        bool stale = reused && !*finished;
        if (ec && stale) {
            std::string again = std::move(req.body());
            co_return co_await exchange(self, verb, std::move(again), id, deadline, std::move(last_event), resumed,
                                        true);
        }
        if (ec) co_return *finished ? "no response in time" : "could not send to the server: " + ec.message();

        http::response_parser<http::buffer_body> parser;
        parser.body_limit(boost::none);
        co_await http::async_read_header(c->stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec && stale && !*finished && parser.got_some() == false) {
            std::string again = std::move(req.body());
            co_return co_await exchange(self, verb, std::move(again), id, deadline, std::move(last_event), resumed,
                                        true);
        }
        if (ec) co_return *finished ? "no response in time" : "the server did not answer: " + ec.message();
        const auto& header = parser.get().base();
        if (verb == http::verb::post && self->session_id_.empty())
            if (auto sid = header.find("Mcp-Session-Id"); sid != header.end())
                self->session_id_ = std::string(sid->value());
        int status = header.result_int();

        // Reads the body to its end, at most the bound; false on failure.
        std::string text;
        std::string read_failure;
        bool oversized = false;
        auto read_all = [&]() -> rt::Task<bool> {
            std::array<char, 16384> chunk;
            while (!parser.is_done()) {
                parser.get().body().data = chunk.data();
                parser.get().body().size = chunk.size();
                error_code e;
                co_await http::async_read(c->stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, e));
                if (e && e != http::error::need_buffer) {
                    read_failure = *finished ? "no response in time" : "the answer was cut off: " + e.message();
                    co_return false;
                }
                text.append(chunk.data(), chunk.size() - parser.get().body().size);
                if (text.size() > MAX_MESSAGE_BYTES) {
                    read_failure =
                        "the server sent an answer longer than " + std::to_string(MAX_MESSAGE_BYTES) + " bytes";
                    oversized = true;
                    co_return false;
                }
            }
            co_return true;
        };

        if (status == 404 && !self->session_id_.empty()) {
            // The server forgot the session: nothing more can be asked in it.
            std::string reason = "the server ended the session (" + status_text(header) + ")";
            self->tell([&](Inbox& in) { in.closed(reason); });
            co_return reason;
        }
        if (status < 200 || status >= 300) {
            std::string failure = status_text(header);
            if (status >= 300 && status < 400) failure += " (redirects are not followed)";
            co_return failure;
        }
        if (status == 202 || status == 204 || !parser.is_header_done() ||
            (parser.content_length() && *parser.content_length() == 0)) {
            bool whole = co_await read_all();
            if (whole && parser.keep_alive()) self->keep(c);
            co_return std::string();
        }
        if (has_type(header, "application/json")) {
            bool whole = co_await read_all();
            if (oversized) self->tell([&](Inbox& in) { in.closed(read_failure); });
            if (!whole) co_return read_failure;
            if (parser.keep_alive()) self->keep(c);
            self->tell([&](Inbox& in) { in.deliver(text); });
            co_return std::string();
        }
        if (!has_type(header, "text/event-stream")) co_return status_text(header) + " with an unexpected content type";

        // An event stream: its messages go to the inbox until our reply.
        sse::Reader events(MAX_MESSAGE_BYTES);
        bool replied = !id;
        std::array<char, 16384> chunk;
        std::string stream_failure;
        while (!parser.is_done() && !replied) {
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            error_code e;
            co_await http::async_read_some(c->stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, e));
            if (e && e != http::error::need_buffer) {
                if (*finished) co_return std::string("no response in time");
                break;
            }
            auto got = events.feed(std::string_view(chunk.data(), chunk.size() - parser.get().body().size));
            if (!got) {
                stream_failure = got.error();
                break;
            }
            for (const auto& ev : *got) {
                if (ev.type != "message" || ev.data.empty()) continue;
                if (id && answers(ev.data, *id)) replied = true;
                self->tell([&](Inbox& in) { in.deliver(ev.data); });
            }
        }
        if (!stream_failure.empty()) {
            self->tell([&](Inbox& in) { in.closed("the server sent " + stream_failure); });
            co_return "the server sent " + stream_failure;
        }
        if (replied) {
            if (parser.is_done() && parser.keep_alive()) self->keep(c);
            co_return std::string();
        }
        // Cut before our reply: taken up again where it stopped, when the
        // server numbered its events.
        if (events.last_event_id().empty() || self->session_id_.empty() || resumed >= MAX_RESUMES)
            co_return std::string("the event stream ended before the reply");
        auto wait = events.retry().value_or(DEFAULT_RETRY);
        co_await rt::sleep_until(std::min(clk::now() + wait, deadline));
        if (clk::now() >= deadline) co_return std::string("no response in time");
        std::string no_body;
        std::string from = events.last_event_id();
        co_return co_await exchange(self, http::verb::get, std::move(no_body), id, deadline, std::move(from),
                                    resumed + 1);
    }

    static rt::Task<void> end_session(std::shared_ptr<HttpTransport> self) {
        if (self->closed_) co_return;
        if (!self->session_id_.empty()) {
            std::string no_body, no_event;
            auto failure = co_await exchange(self, http::verb::delete_, std::move(no_body), std::nullopt,
                                             clk::now() + CLOSE_LIMIT, std::move(no_event), 0);
            (void)failure;
        }
        self->closed_ = true;
        for (auto& c : self->idle_) {
            error_code ec;
            self->socket_of(*c).socket().close(ec);
        }
        self->idle_.clear();
    }

    rt::Runtime& runtime_;
    rt::Strand strand_;
    Target target_;
    std::optional<std::string> bearer_;
    std::string tag_;
    std::weak_ptr<Inbox> inbox_;
    std::shared_ptr<ssl::context> ctx_;

    // On the strand only.
    std::vector<ConnPtr> idle_;
    std::string session_id_;
    std::string version_;
    bool closed_ = false;
};

template <class Stream>
std::expected<std::shared_ptr<Transport>, std::string> make(rt::Runtime& rt, Target target,
                                                            std::optional<std::string> bearer, std::string tag,
                                                            std::weak_ptr<Inbox> inbox) {
    auto t = std::make_shared<HttpTransport<Stream>>(rt, std::move(target), std::move(bearer), std::move(tag),
                                                     std::move(inbox));
    auto ready = t->prepare();
    if (!ready) return std::unexpected(ready.error());
    return t;
}

}  // namespace

std::expected<std::shared_ptr<Transport>, std::string> start_http(runtime::Runtime& rt, const HttpServer& server,
                                                                  std::string tag, std::weak_ptr<Inbox> inbox) {
    auto target = parse_url(server.url);
    if (!target) return std::unexpected(target.error());
    // The bearer is never sent where others could read it.
    if (server.bearer && !target->tls && !is_loopback(*target))
        return std::unexpected(std::string("credentials are sent only over https or to this machine"));
    if (target->tls)
        return make<beast::ssl_stream<beast::tcp_stream>>(rt, std::move(*target), server.bearer, std::move(tag),
                                                          std::move(inbox));
    return make<beast::tcp_stream>(rt, std::move(*target), server.bearer, std::move(tag), std::move(inbox));
}

}  // namespace connectors::mcp
