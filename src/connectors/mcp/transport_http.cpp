// A server over streamable HTTP: every message we send is a POST whose
// answer is nothing (202), one JSON body, or an event stream that carries the
// server's messages up to our reply. Connections are kept alive and reused.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "connectors/mcp/sse.hpp"
#include "connectors/mcp/transport.hpp"
#include "net/http.hpp"
#include "net/net.hpp"

// GCC 12 pairs the coroutine frame's aligned allocation in Asio with the
// frame's own operator delete, which does free it with the matching call,
// and warns once the frame functions are inlined into a recursive task.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace connectors::mcp {

namespace {

namespace rt = runtime;
namespace asio = boost::asio;
namespace http = net::http;

// A cut event stream is taken up again at most this many times per request.
constexpr int MAX_RESUMES = 3;
constexpr auto DEFAULT_RETRY = std::chrono::milliseconds(1000);
constexpr auto CLOSE_LIMIT = std::chrono::seconds(5);
constexpr std::size_t IDLE_KEPT = 4;
constexpr std::size_t CHUNK_BYTES = 16384;

std::expected<net::Address, std::string> parse_url(std::string_view url) {
    const std::string invalid = "invalid MCP server address";
    auto t = net::parse_address(url, "https", "http");
    if (!t && t.error() == net::AddressError::scheme) return std::unexpected(invalid + " (http or https required)");
    if (!t) return std::unexpected(invalid);
    return std::move(*t);
}

bool has_type(const http::Response& r, std::string_view type) {
    return text_util::ascii_lower(r.header("Content-Type")).starts_with(type);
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

class HttpTransport : public Transport, public std::enable_shared_from_this<HttpTransport> {
public:
    HttpTransport(rt::Runtime& runtime, net::Address target, std::optional<std::string> bearer, std::string tag,
                  std::weak_ptr<Inbox> inbox)
        : runtime_(runtime),
          strand_(runtime.strand()),
          target_(std::move(target)),
          bearer_(std::move(bearer)),
          tag_(std::move(tag)),
          inbox_(std::move(inbox)) {}

    std::expected<void, std::string> prepare() {
        if (!target_.tls) return {};
        auto trust = http::trust();
        if (!trust) return std::unexpected(trust.error());
        trust_ = std::move(*trust);
        return {};
    }

    void send(std::string message, std::optional<std::int64_t> id, clk::MonoTime deadline) override {
        auto self = shared_from_this();
        asio::co_spawn(strand_, post_message(self, std::move(message), id, deadline), asio::detached);
    }

    void initialized(const std::string& protocol_version) override {
        auto self = shared_from_this();
        asio::post(strand_, [self, protocol_version] { self->version_ = protocol_version; });
    }

    void close() override {
        auto self = shared_from_this();
        asio::co_spawn(strand_, end_session(self), asio::detached);
    }

private:
    using ConnPtr = std::shared_ptr<http::Connection>;

    void tell(auto&& f) {
        if (auto inbox = inbox_.lock()) f(*inbox);
    }

    // Closes `conn` when `deadline` (program clock) passes before `done`.
    static rt::Task<void> watchdog(std::weak_ptr<http::Connection> conn, std::shared_ptr<rt::Signal> done,
                                   std::shared_ptr<bool> finished, clk::MonoTime deadline) {
        while (!*finished && clk::now() < deadline) {
            bool woken = co_await done->wait(deadline);
            (void)woken;
        }
        if (*finished) co_return;
        if (auto c = conn.lock()) {
            *finished = true;
            c->close();
        }
    }

    // A kept connection when there is one (`fresh` false), else a new one
    // opened by `deadline`.
    static rt::Task<std::expected<ConnPtr, std::string>> connect(std::shared_ptr<HttpTransport> self, bool fresh,
                                                                 clk::MonoTime deadline) {
        if (!fresh && !self->idle_.empty()) {
            auto c = std::move(self->idle_.back());
            self->idle_.pop_back();
            co_return c;
        }
        auto opened = co_await http::Connection::open(self->strand_, self->target_, deadline, self->trust_);
        if (!opened) {
            const auto& e = opened.error();
            switch (e.stage) {
                case net::ConnectStage::resolve: co_return std::unexpected("could not resolve the server: " + e.text);
                case net::ConnectStage::connect:
                    co_return std::unexpected("could not connect to the server: " + e.text);
                case net::ConnectStage::tls: co_return std::unexpected("TLS handshake failed: " + e.text);
                case net::ConnectStage::timed_out: co_return std::unexpected(std::string("no response in time"));
            }
        }
        co_return std::make_shared<http::Connection>(std::move(*opened));
    }

    void keep(ConnPtr c) {
        if (idle_.size() < IDLE_KEPT && !closed_) idle_.push_back(std::move(c));
    }

    http::Request request_for(std::string method, std::string body, const std::string& last_event) {
        http::Request req;
        req.target = target_.path;
        req.host = target_.host_header;
        req.headers.push_back({"User-Agent", "CorvoLin"});
        if (method == "POST") {
            req.headers.push_back({"Content-Type", "application/json"});
            req.headers.push_back({"Accept", "application/json, text/event-stream"});
        } else if (method == "GET") {
            req.headers.push_back({"Accept", "text/event-stream"});
        }
        if (bearer_) req.headers.push_back({"Authorization", "Bearer " + *bearer_});
        if (!session_id_.empty()) req.headers.push_back({"Mcp-Session-Id", session_id_});
        if (!version_.empty()) req.headers.push_back({"MCP-Protocol-Version", version_});
        if (!last_event.empty()) req.headers.push_back({"Last-Event-ID", last_event});
        req.method = std::move(method);
        req.body = std::move(body);
        return req;
    }

    // A whole answer body, at most the bound.
    struct Body {
        bool whole = false;
        bool oversized = false;
        std::string text;
        std::string failure;  // when not whole
    };
    static rt::Task<Body> read_all(ConnPtr c, std::shared_ptr<bool> finished) {
        Body body;
        std::vector<char> chunk(CHUNK_BYTES);
        for (;;) {
            auto got = co_await c->read_body(chunk);
            if (!got) {
                body.failure = *finished ? "no response in time" : "the answer was cut off: " + got.error();
                co_return body;
            }
            if (*got == 0) break;
            body.text.append(chunk.data(), *got);
            if (body.text.size() > MAX_MESSAGE_BYTES) {
                body.failure = "the server sent an answer longer than " + std::to_string(MAX_MESSAGE_BYTES) + " bytes";
                body.oversized = true;
                co_return body;
            }
        }
        body.whole = true;
        co_return body;
    }

    // Sends one message and takes in what the server answers.
    static rt::Task<void> post_message(std::shared_ptr<HttpTransport> self, std::string message,
                                       std::optional<std::int64_t> id, clk::MonoTime deadline) {
        if (self->closed_) co_return;
        std::string no_event;
        auto failure = co_await exchange(self, "POST", std::move(message), id, deadline, no_event, 0);
        if (failure.empty()) co_return;
        if (id)
            self->tell([&](Inbox& in) { in.fail(*id, failure); });
        else
            diag::err("[connectors] " + self->tag_ + ": " + failure);
    }

    // One HTTP exchange (POST of a message, GET resuming an event stream, or
    // DELETE of the session); the failure text, or empty.
    static rt::Task<std::string> exchange(std::shared_ptr<HttpTransport> self, std::string method, std::string body,
                                          std::optional<std::int64_t> id, clk::MonoTime deadline,
                                          std::string last_event, int resumed, bool fresh = false) {
        bool reused = !fresh && !self->idle_.empty();
        auto conn = co_await connect(self, fresh, deadline);
        if (!conn) co_return conn.error();
        auto c = *conn;
        auto finished = std::make_shared<bool>(false);
        auto done = std::make_shared<rt::Signal>(self->strand_);
        asio::co_spawn(self->strand_, watchdog(c, done, finished, deadline), asio::detached);
        struct Finish {
            std::shared_ptr<bool> finished;
            std::shared_ptr<rt::Signal> done;
            ~Finish() {
                *finished = true;
                done->notify();
            }
        } finish{finished, done};

        // A kept connection the server has meanwhile closed: once more on a new one.
        std::string sent = reused ? body : std::string();  // kept only for a second try
        auto written = co_await c->write(self->request_for(method, std::move(body), last_event));
        bool stale = reused && !*finished;
        if (!written && stale)
            co_return co_await exchange(self, method, std::move(sent), id, deadline, last_event, resumed, true);
        if (!written) co_return *finished ? "no response in time" : "could not send to the server: " + written.error();

        auto answer = co_await c->read_header();
        if (!answer && stale && !*finished && !c->got_some())
            co_return co_await exchange(self, method, std::move(sent), id, deadline, last_event, resumed, true);
        if (!answer) co_return *finished ? "no response in time" : "the server did not answer: " + answer.error();
        const http::Response& header = *answer;
        if (method == "POST" && self->session_id_.empty())
            if (auto sid = header.header("Mcp-Session-Id"); !sid.empty()) self->session_id_ = sid;
        int status = header.status;

        if (status == 404 && !self->session_id_.empty()) {
            // The server forgot the session: nothing more can be asked in it.
            std::string reason = "the server ended the session (" + header.status_line() + ")";
            self->tell([&](Inbox& in) { in.closed(reason); });
            co_return reason;
        }
        if (status < 200 || status >= 300) {
            std::string failure = header.status_line();
            if (status >= 300 && status < 400) failure += " (redirects are not followed)";
            co_return failure;
        }
        if (status == 202 || status == 204 || (header.content_length && *header.content_length == 0)) {
            auto body = co_await read_all(c, finished);
            if (body.whole && header.keep_alive) self->keep(c);
            co_return std::string();
        }
        if (has_type(header, "application/json")) {
            auto body = co_await read_all(c, finished);
            if (body.oversized) self->tell([&](Inbox& in) { in.closed(body.failure); });
            if (!body.whole) co_return body.failure;
            if (header.keep_alive) self->keep(c);
            self->tell([&](Inbox& in) { in.deliver(body.text); });
            co_return std::string();
        }
        if (!has_type(header, "text/event-stream")) co_return header.status_line() + " with an unexpected content type";

        // An event stream: its messages go to the inbox until our reply.
        sse::Reader events(MAX_MESSAGE_BYTES);
        std::vector<char> chunk(CHUNK_BYTES);
        bool replied = !id;
        std::string stream_failure;
        while (!replied) {
            auto got = co_await c->read_body(chunk);
            if (!got) {
                if (*finished) co_return std::string("no response in time");
                break;
            }
            if (*got == 0) break;
            auto parsed = events.feed(std::string_view(chunk.data(), *got));
            if (!parsed) {
                stream_failure = parsed.error();
                break;
            }
            for (const auto& ev : *parsed) {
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
            if (c->body_done() && header.keep_alive) self->keep(c);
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
        co_return co_await exchange(self, "GET", std::move(no_body), id, deadline, std::move(from), resumed + 1);
    }

    static rt::Task<void> end_session(std::shared_ptr<HttpTransport> self) {
        if (self->closed_) co_return;
        if (!self->session_id_.empty()) {
            std::string no_body, no_event;
            auto failure = co_await exchange(self, "DELETE", std::move(no_body), std::nullopt, clk::now() + CLOSE_LIMIT,
                                             std::move(no_event), 0);
            (void)failure;
        }
        self->closed_ = true;
        for (auto& c : self->idle_) c->close();
        self->idle_.clear();
    }

    rt::Runtime& runtime_;
    rt::Strand strand_;
    net::Address target_;
    std::optional<std::string> bearer_;
    std::string tag_;
    std::weak_ptr<Inbox> inbox_;
    std::shared_ptr<net::TlsTrust> trust_;

    // On the strand only.
    std::vector<ConnPtr> idle_;
    std::string session_id_;
    std::string version_;
    bool closed_ = false;
};

}  // namespace

std::expected<std::shared_ptr<Transport>, std::string> start_http(runtime::Runtime& rt, const HttpServer& server,
                                                                  std::string tag, std::weak_ptr<Inbox> inbox) {
    auto target = parse_url(server.url);
    if (!target) return std::unexpected(target.error());
    // The bearer is never sent where others could read it.
    if (server.bearer && !target->tls && !net::is_loopback(target->host))
        return std::unexpected(std::string("credentials are sent only over https or to this machine"));
    auto t = std::make_shared<HttpTransport>(rt, std::move(*target), server.bearer, std::move(tag), std::move(inbox));
    auto ready = t->prepare();
    if (!ready) return std::unexpected(ready.error());
    return t;
}

}  // namespace connectors::mcp
