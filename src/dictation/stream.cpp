#include "dictation/stream.hpp"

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
#include "speech/openrouter.hpp"
#include "dictation/dictation_state.hpp"
#include "speech/opus.hpp"
#include "framework/app.hpp"
#include "framework/async.hpp"
#include "framework/lifeline.hpp"
#include "net/ws.hpp"
#include "store/settings.hpp"
#include "store/languages.hpp"

namespace stream {

namespace rt = framework::async;
using net::ws::WebSocket;
using Incoming = net::ws::Message;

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

// Sets `done` once and wakes a waiting `finish`.
void mark_done(Session::State& st) {
    if (!st.done.exchange(true, std::memory_order_acq_rel)) st.ended.fire();
}

// Sends one text message; false when it could not be written.
rt::Task<bool> send_text(WebSocket& ws, const std::string& text) {
    auto start = [&ws, &text](WebSocket::Sent done) { ws.send(text, true, std::move(done)); };
    auto sent = co_await rt::from_callback<std::expected<void, std::string>>(start);
    co_return sent.has_value();
}

// Streaming, drain and close on a connected socket.
rt::Task<void> converse(WebSocket ws, std::shared_ptr<Session::State> st, rt::Receiver<Block>& audio,
                        std::shared_ptr<rt::Signal> wake) {
    auto [msg_tx, messages] = rt::make_channel<Incoming>(wake);
    // The channel closes when the socket's read loop has ended.
    ws.receive([tx = std::move(msg_tx)](Incoming message) { tx.send(std::move(message)); });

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
                    bool sent = co_await send_text(ws, message);
                    if (!sent) running = false;
                } else if (p.state == rt::Poll<Block>::State::closed) {
                    acted = true;
                    drain_deadline = clk::now() + DRAIN;
                    std::string message = end_of_audio_message();
                    co_await send_text(ws, message);
                    drain = true;
                    running = false;
                }
            } else if (source == 1) {  // the service
                auto p = messages.try_recv();
                if (p.state == rt::Poll<Incoming>::State::value) {
                    acted = true;
                    if (p.value->kind == Incoming::Kind::text) {
                        absorb(p.value->data, st->transcript);
                    } else if (p.value->kind == Incoming::Kind::closed) {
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
                case Incoming::Kind::binary: break;
                default: draining = false;
            }
        }
    }

    // Nothing more is collected: `finish` may go on while the close message
    // goes out and the service answers it.
    mark_done(*st);
    auto start = [&ws](std::function<void(bool)> done) { ws.close([done] { done(true); }); };
    co_await rt::from_callback<bool>(start);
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
    net::ws::Options options;
    options.url = ws_address(**token, language, vocabulary);
    auto start = [&options](WebSocket::Connected done) { WebSocket::connect(std::move(options), std::move(done)); };
    auto ws = co_await rt::from_callback<std::expected<WebSocket, std::string>>(start);
    if (!ws) {
        diag::err("[stream] connect failed: " + ws.error());
        co_return;
    }
    co_await converse(std::move(*ws), st, audio, wake);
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
