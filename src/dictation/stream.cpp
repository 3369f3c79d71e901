#include "dictation/stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <random>

#include "account/auth.hpp"
#include "base/base64.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "connectors/mcp/runtime.hpp"
#include "dictation/openrouter.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/opus.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "store/settings.hpp"
#include "vocab/languages.hpp"

namespace stream {

namespace rt = connectors::mcp::runtime;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto SESSION_CAP = std::chrono::seconds(300);
constexpr auto DRAIN = std::chrono::milliseconds(2500);
constexpr auto DRAIN_STEP = std::chrono::milliseconds(200);
constexpr auto FINISH_WAIT = std::chrono::seconds(3);
constexpr auto FINISH_POLL = std::chrono::milliseconds(10);
constexpr std::size_t MAX_TERMS = 100;
constexpr auto TOKEN_TIMEOUT = std::chrono::seconds(5);
const std::string EM_DASH = "\xE2\x80\x94";

using Block = std::vector<float>;

std::size_t scalar_count(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_loopback(std::string_view host) { return host == "localhost" || host == "::1" || host.starts_with("127."); }

// Where the WebSocket address points; errors never repeat the address.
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
        boost::system::error_code ec;
        asio::ip::make_address(t.host, ec);
        t.ip_literal = !ec;
    }
    if (t.host.empty() || t.port.empty() ||
        !std::all_of(t.port.begin(), t.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(std::string("invalid WebSocket address"));
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    t.path = tail.empty() ? "/" : (tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
    // The address carries the token: plain ws only to this machine.
    if (!t.tls && !is_loopback(t.host))
        return std::unexpected(std::string("unsupported WebSocket address (wss required)"));
    return t;
}

// Sets `done` once and wakes a waiting `finish`.
void mark_done(Session::State& st) {
    if (!st.done.exchange(true, std::memory_order_acq_rel)) st.ended.fire();
}

// One thing the reader task saw on the socket.
struct Incoming {
    enum class Kind { text, other, ended, failed } kind = Kind::other;
    std::string data;  // the text, or the error
};

template <class WS>
rt::Task<void> read_loop(std::shared_ptr<WS> ws, rt::Sender<Incoming> out) {
    for (;;) {
        beast::flat_buffer buffer;
        error_code ec;
        co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == websocket::error::closed) {
            out.send({Incoming::Kind::ended, {}});
            co_return;
        }
        if (ec) {
            out.send({Incoming::Kind::failed, ec.message()});
            co_return;
        }
        if (ws->got_text())
            out.send({Incoming::Kind::text, beast::buffers_to_string(buffer.data())});
        else
            out.send({Incoming::Kind::other, {}});
    }
}

template <class WS>
rt::Task<bool> send_text(WS& ws, const std::string& text) {
    error_code ec;
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Streaming, drain and close on a connected socket.
template <class WS>
rt::Task<void> converse(std::shared_ptr<WS> ws, std::shared_ptr<Session::State> st, rt::Receiver<Block>& audio,
                        std::shared_ptr<rt::Signal> wake) {
    auto ex = co_await asio::this_coro::executor;
    auto [msg_tx, messages] = rt::make_channel<Incoming>(wake);
    asio::co_spawn(ex, read_loop(ws, std::move(msg_tx)), asio::detached);

    st->live.store(true, std::memory_order_release);
    diag::out("[stream] session live");
    auto deadline = clk::now() + SESSION_CAP;

    std::mt19937 rng{std::random_device{}()};
    std::array<int, 3> order{0, 1, 2};
    bool drain = false;
    clk::MonoTime drain_deadline{};
    for (bool running = true; running;) {
        std::shuffle(order.begin(), order.end(), rng);
        bool acted = false;
        for (int source : order) {
            if (source == 0) {  // audio
                auto p = audio.try_recv();
                if (p.state == rt::Poll<Block>::State::value) {
                    acted = true;
                    std::string message = audio_message(*p.value);
                    bool sent = co_await send_text(*ws, message);
                    if (!sent) running = false;
                } else if (p.state == rt::Poll<Block>::State::closed) {
                    acted = true;
                    drain_deadline = clk::now() + DRAIN;
                    std::string message = end_of_audio_message();
                    co_await send_text(*ws, message);
                    drain = true;
                    running = false;
                }
            } else if (source == 1) {  // the service
                auto p = messages.try_recv();
                if (p.state == rt::Poll<Incoming>::State::value) {
                    acted = true;
                    if (p.value->kind == Incoming::Kind::text) {
                        absorb(p.value->data, st->transcript);
                    } else if (p.value->kind == Incoming::Kind::ended) {
                        running = false;
                    } else if (p.value->kind == Incoming::Kind::failed) {
                        diag::err("[stream] socket error: " + p.value->data);
                        running = false;
                    }
                } else if (p.state == rt::Poll<Incoming>::State::closed) {
                    acted = true;
                    running = false;
                }
            } else if (clk::now() >= deadline) {
                acted = true;
                diag::err("[stream] session cap reached");
                running = false;
            }
            if (acted) break;
        }
        if (!acted) co_await wake->wait(deadline);
    }

    if (drain) {
        for (bool draining = true; draining && clk::now() < drain_deadline;) {
            auto p = messages.try_recv();
            if (p.state == rt::Poll<Incoming>::State::empty) {
                co_await wake->wait(std::min(drain_deadline, clk::now() + DRAIN_STEP));
                continue;
            }
            if (p.state == rt::Poll<Incoming>::State::closed) break;
            switch (p.value->kind) {
                case Incoming::Kind::text:
                    if (absorb(p.value->data, st->transcript)) draining = false;
                    break;
                case Incoming::Kind::other: break;
                default: draining = false;
            }
        }
    }

    // Nothing more is collected: `finish` may go on while the close message
    // goes out and the service answers it.
    mark_done(*st);
    error_code ec;
    co_await ws->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
}

template <class WS>
void configure(WS& ws) {
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws.text(true);
}

rt::Task<std::string> connect_and_converse(Target target, std::string address_path, std::shared_ptr<Session::State> st,
                                           rt::Receiver<Block>& audio, std::shared_ptr<rt::Signal> wake) {
    auto ex = co_await asio::this_coro::executor;
    error_code ec;
    tcp::resolver resolver(ex);
    auto endpoints =
        co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec.message();
    bool default_port = target.port == (target.tls ? "443" : "80");
    std::string host_header = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                              (default_port ? "" : ":" + target.port);

    if (!target.tls) {
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(ex);
        co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ec.message();
        beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ec);
        configure(*ws);
        co_await ws->async_handshake(host_header, address_path, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ec.message();
        co_await converse(ws, st, audio, wake);
        co_return std::string();
    }

    // The certificate must chain to a trusted root and name the host.
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_default_verify_paths(ec);
    if (ec) co_return ec.message();
    ctx->set_verify_mode(ssl::verify_peer);
    using Stream = websocket::stream<ssl::stream<beast::tcp_stream>>;
    // The stream shares ownership of the context it was made with.
    struct Holder : Stream {
        Holder(asio::any_io_executor e, std::shared_ptr<ssl::context> c) : Stream(e, *c), ctx(std::move(c)) {}
        std::shared_ptr<ssl::context> ctx;
    };
    auto ws = std::make_shared<Holder>(ex, ctx);
    if (!target.ip_literal &&
        !SSL_set_tlsext_host_name(ws->next_layer().native_handle(), const_cast<char*>(target.host.c_str())))
        co_return std::string("could not set the TLS server name");
    ws->next_layer().set_verify_callback(ssl::host_name_verification(target.host));
    co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec.message();
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ec);
    co_await ws->next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec.message();
    configure(*ws);
    co_await ws->async_handshake(host_header, address_path, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec.message();
    std::shared_ptr<Stream> as_stream = ws;
    co_await converse(as_stream, st, audio, wake);
    co_return std::string();
}

rt::Task<void> session_task(rt::Runtime* runtime, std::shared_ptr<Session::State> st, rt::Receiver<Block> audio,
                            std::shared_ptr<rt::Signal> wake, std::shared_ptr<lifeline::Lifeline> line,
                            std::optional<std::string> language, std::vector<std::string> vocabulary) {
    struct DoneOnExit {
        Session::State* s;
        ~DoneOnExit() { mark_done(*s); }
    } done_on_exit{st.get()};

    auto job = [line]() -> std::expected<StreamToken, std::string> {
        std::expected<StreamToken, std::string> out = std::unexpected(std::string("the application has gone"));
        line->with([&](framework::App& app) { out = token_for_stream(app); });
        return out;
    };
    auto token = co_await runtime->blocking(std::move(job));
    if (!token) {
        diag::err("[stream] token task failed (" + token.error() + ")");
        co_return;
    }
    if (!*token) {
        diag::err("[stream] token unavailable (" + token->error() + ") " + EM_DASH + " batch path answers");
        co_return;
    }
    std::string address = ws_address(**token, language, vocabulary);
    auto target = parse_target(address);
    if (!target) {
        diag::err("[stream] connect failed: " + target.error());
        co_return;
    }
    std::string path = target->path;
    std::string failure = co_await connect_and_converse(std::move(*target), std::move(path), st, audio, wake);
    if (!failure.empty()) diag::err("[stream] connect failed: " + failure);
}

}  // namespace

struct Session::Tx {
    rt::Sender<Block> sender;
};

Session::Session(std::shared_ptr<State> state, std::unique_ptr<Tx> tx) : state_(std::move(state)), tx_(std::move(tx)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::string audio_message(std::span<const float> samples) {
    std::vector<std::uint8_t> pcm;
    pcm.reserve(samples.size() * 2);
    for (float s : samples) {
        auto v = static_cast<std::uint16_t>(opus::to_pcm16(s));
        pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return R"({"audio_base_64":")" + base64::encode(pcm) +
           R"(","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})";
}

std::string end_of_audio_message() {
    return R"({"audio_base_64":"","commit":true,"message_type":"input_audio_chunk","sample_rate":16000})";
}

std::string ws_address(const StreamToken& token, const std::optional<std::string>& language,
                       const std::vector<std::string>& vocabulary) {
    using text_util::percent_encode;
    std::string out = token.ws_url + "?model_id=" + percent_encode(token.model_id) +
                      "&token=" + percent_encode(token.token) + "&audio_format=pcm_16000";
    if (language) out += "&language_code=" + percent_encode(*language);
    if (!vocabulary.empty()) out += "&keyterms=" + percent_encode(json_util::to_compact(json_util::Json(vocabulary)));
    return out;
}

bool absorb(std::string_view message, Transcript& transcript) {
    auto j = nlohmann::json::parse(message, nullptr, false);
    if (j.is_discarded()) return false;
    auto str = [&](const char* key) -> std::optional<std::string> {
        if (!j.is_object()) return std::nullopt;
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::string type = str("message_type").value_or("");
    if (auto error = str("error")) {
        diag::err("[stream] " + type + ": " + *error);
        return type.find("auth") != std::string::npos || type.find("quota") != std::string::npos;
    }
    if (type == "final_transcript" || type == "committed_transcript" || type == "final_transcript_with_timestamps" ||
        type == "committed_transcript_with_timestamps") {
        auto text = str("text");
        if (!text) text = str("transcript");
        std::string piece(text_util::trim_white_space(text.value_or("")));
        if (!piece.empty()) {
            std::lock_guard lock(transcript.mutex);
            if (!transcript.text.empty()) transcript.text += ' ';
            transcript.text += piece;
        }
    }
    return type.starts_with("committed_transcript");
}

std::expected<StreamToken, std::string> token_for_stream(framework::App& app) {
    auto bearer = auth::valid_token(app);
    if (!bearer) return std::unexpected(std::string("not signed in"));
    std::string base = openrouter::base();
    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());
    config::HttpRequest req;
    req.method = "POST";
    req.url = base + "/v1/stt/stream-token";
    req.bearer = *bearer;
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(TOKEN_TIMEOUT);
    auto resp = client->send(req);
    if (!resp) return std::unexpected("stream-token request failed: " + resp.error().text);
    if (resp->status < 200 || resp->status > 299)
        return std::unexpected("stream-token HTTP " + config::status_text(resp->status));
    auto body = json_util::parse_strict(resp->body);
    if (!body) return std::unexpected("error decoding response body: " + body.error());
    StreamToken out;
    for (auto [key, field] :
         {std::pair{"token", &out.token}, std::pair{"model_id", &out.model_id}, std::pair{"ws_url", &out.ws_url}}) {
        auto it = body->is_object() ? body->find(key) : body->end();
        if (!body->is_object() || it == body->end())
            return std::unexpected(std::string("error decoding response body: missing field `") + key + "`");
        if (!it->is_string())
            return std::unexpected(std::string("error decoding response body: invalid type for `") + key +
                                   "`, expected a string");
        *field = it->get<std::string>();
    }
    return out;
}

std::expected<Session, std::string> Session::open(framework::App& app, std::vector<std::string> languages,
                                                  std::vector<std::string> vocabulary) {
    auto start = clk::now();
    rt::Runtime* runtime = rt::RT();
    if (!runtime) return std::unexpected(std::string("no async runtime"));
    auto strand = runtime->strand();
    auto wake = std::make_shared<rt::Signal>(strand);
    auto [tx, rx] = rt::make_channel<Block>(wake);
    auto state = std::make_shared<State>();
    std::optional<std::string> language;
    if (!languages.empty()) language = std::move(languages.front());
    if (vocabulary.size() > MAX_TERMS) vocabulary.resize(MAX_TERMS);
    auto line = lifeline::of(app);
    runtime->spawn(strand, session_task(runtime, state, std::move(rx), wake, std::move(line), std::move(language),
                                        std::move(vocabulary)));
    diag::out("[stream] opening took " + std::to_string(clk::ms_since(start)) + "ms");
    return Session(std::move(state), std::make_unique<Tx>(Tx{std::move(tx)}));
}

void Session::push(std::span<const float> samples) const {
    if (tx_) tx_->sender.send(Block(samples.begin(), samples.end()));
}

std::optional<std::string> Session::finish(Session session) {
    auto key_up = clk::now();
    auto st = session.state_;
    if (!st->live.load(std::memory_order_acquire)) {
        diag::out("[stream] never went live " + EM_DASH + " batch path answers");
        return std::nullopt;
    }
    session.tx_.reset();
    auto closed = clk::now();
    while (!st->done.load(std::memory_order_acquire)) {
        if (clk::now() - closed >= FINISH_WAIT) break;
        // Checked every 10 ms at the latest; the task's end cuts the wait short.
        clk::sleep_for(FINISH_POLL, st->ended);
    }
    std::string text;
    {
        std::lock_guard lock(st->transcript.mutex);
        text = std::string(text_util::trim_white_space(st->transcript.text));
    }
    diag::out("[stream] finished in " + std::to_string(clk::ms_since(key_up)) + "ms after key-up, " +
              std::to_string(scalar_count(text)) + " chars");
    if (text.empty()) return std::nullopt;
    return text;
}

namespace {
// The bias terms of a prepared record still held at key-down: at this moment
// the new take's prefetch has not started, so a record found is one an
// earlier take prepared and did not use. No screen context yet.
std::vector<std::string> prepared_terms(framework::App& app) {
    auto holder = app.try_state<PreparedDictation>();
    if (!holder) return {};
    std::vector<dictionary::DictEntry> rows;
    {
        std::lock_guard lock(holder->mutex);
        if (!holder->prepared) return {};
        rows = holder->prepared->dictionary;
    }
    return build_vocabulary(rows, Captured{});
}
}  // namespace

std::optional<Session> open_stream(framework::App& app, const settings::Settings& settings) {
    if (!settings.streaming) return std::nullopt;
    auto langs = languages::resolve_set(settings.languages.languages);
    auto session = Session::open(app, std::move(langs), prepared_terms(app));
    if (!session) {
        diag::err("[stream] not available (" + session.error() + ") " + EM_DASH + " batch path only");
        return std::nullopt;
    }
    return std::move(*session);
}

}  // namespace stream
