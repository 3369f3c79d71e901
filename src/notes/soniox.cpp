#include "notes/soniox.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <string_view>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "framework/async.hpp"
#include "net/ws.hpp"
#include "store/config.hpp"

namespace notes::soniox {

namespace rt = framework::async;
using Json = nlohmann::json;
using net::ws::Message;
using net::ws::WebSocket;

namespace {

constexpr const char* MODEL = "stt-rt-v5";
constexpr std::uint64_t ENDPOINT_DELAY_MS = 2000;
constexpr std::size_t CONTEXT_BUDGET = 9000;
constexpr std::size_t MAX_TERMS = 24;
constexpr std::size_t PIECE_LIMIT = 1999;  // a piece longer than this is cut
constexpr std::size_t BATCH_BYTES = 3200;  // 100 ms
constexpr auto TICK = std::chrono::milliseconds(200);
constexpr auto DRAIN = std::chrono::seconds(8);
constexpr auto MAX_DELAY = std::chrono::seconds(15);
constexpr std::size_t ERROR_CHARS = 300;
const std::string EM_DASH = "\xE2\x80\x94";

std::size_t char_count(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `n` characters of `s`.
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (seen++ == n) return s.substr(0, i);
    }
    return s;
}

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

// The label seen most often; the earliest on equal counts.
std::string most_common(const std::vector<std::string>& labels) {
    std::string best;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto n = static_cast<std::size_t>(std::count(labels.begin(), labels.end(), labels[i]));
        if (n > best_count) {
            best = labels[i];
            best_count = n;
        }
    }
    return best;
}

// A 32-bit float as a JSON number that prints as its shortest decimal form.
Json float_json(float f) {
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    if (ec != std::errc()) return static_cast<double>(f);
    double d = 0;
    std::from_chars(buf.data(), end, d);
    return d;
}

std::string json_text(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Event Event::final_piece(std::string text, std::string speaker, std::string language, std::uint64_t at_ms,
                         float confidence, std::uint64_t seq) {
    Event e;
    e.kind = Kind::final;
    e.text = std::move(text);
    e.speaker = std::move(speaker);
    e.language = std::move(language);
    e.at_ms = at_ms;
    e.confidence = confidence;
    e.seq = seq;
    return e;
}

Event Event::error(std::string message, bool recovering) {
    Event e;
    e.kind = Kind::error;
    e.message = std::move(message);
    e.recovering = recovering;
    return e;
}

const char* kind_name(Event::Kind kind) {
    switch (kind) {
        case Event::Kind::open: return "open";
        case Event::Kind::tail: return "tail";
        case Event::Kind::final: return "final";
        case Event::Kind::error: return "error";
        case Event::Kind::closed: return "closed";
    }
    return "open";
}

nlohmann::json to_json(const Event& e) {
    Json j = Json::object();
    j["type"] = kind_name(e.kind);
    switch (e.kind) {
        case Event::Kind::open: break;
        case Event::Kind::tail: j["text"] = e.text; break;
        case Event::Kind::final:
            j["text"] = e.text;
            j["speaker"] = e.speaker;
            j["language"] = e.language;
            j["at_ms"] = e.at_ms;
            j["confidence"] = float_json(e.confidence);
            j["seq"] = e.seq;
            break;
        case Event::Kind::error:
            j["message"] = e.message;
            j["recovering"] = e.recovering;
            break;
        case Event::Kind::closed: j["audio_ms"] = e.audio_ms; break;
    }
    return j;
}

std::vector<std::string> language_hints(const std::vector<std::string>& hints) {
    static const std::array<std::pair<std::string_view, std::string_view>, 7> renamed{
        {{"iw", "he"}, {"in", "id"}, {"nb", "no"}, {"nn", "no"}, {"fil", "tl"}, {"cmn", "zh"}, {"mo", "ro"}}};
    static const std::array<std::string_view, 60> supported{
        "af", "sq", "ar", "az", "eu", "be", "bn", "bs", "bg", "ca", "zh", "hr", "cs", "da", "nl",
        "en", "et", "fi", "fr", "gl", "de", "el", "gu", "he", "hi", "hu", "id", "it", "ja", "kn",
        "kk", "ko", "lv", "lt", "mk", "ms", "ml", "mr", "no", "fa", "pl", "pt", "pa", "ro", "ru",
        "sr", "sk", "sl", "es", "sw", "sv", "tl", "ta", "te", "th", "tr", "uk", "ur", "vi", "cy"};
    std::vector<std::string> out;
    for (const auto& hint : hints) {
        std::string code = text_util::ascii_lower(text_util::trim_white_space(hint));
        if (code.empty() || code == "auto") continue;
        code = code.substr(0, code.find_first_of("-_"));
        if (code.empty()) continue;
        for (auto [old_code, current] : renamed)
            if (code == old_code) code = std::string(current);
        if (std::find(supported.begin(), supported.end(), code) == supported.end()) continue;
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    }
    return out;
}

nlohmann::json config(const std::string& api_key, const Bias& bias) {
    Json j = Json::object();
    j["api_key"] = api_key;
    j["audio_format"] = "pcm_s16le";
    j["enable_endpoint_detection"] = true;
    j["enable_language_identification"] = true;
    j["enable_speaker_diarization"] = true;
    j["endpoint_latency_adjustment_level"] = 0;
    j["max_endpoint_delay_ms"] = ENDPOINT_DELAY_MS;
    j["model"] = MODEL;
    j["num_channels"] = 1;
    j["sample_rate"] = 16000;
    if (auto hints = language_hints(bias.hints); !hints.empty()) j["language_hints"] = hints;

    std::size_t budget = CONTEXT_BUDGET;
    Json context = Json::object();
    Json general = Json::array();
    for (const auto& [key, value] : bias.context) {
        std::string k = trimmed(key), v = trimmed(value);
        if (k.empty() || v.empty()) continue;
        std::size_t cost = char_count(key) + char_count(value) + 24;
        if (cost > budget) continue;
        budget -= cost;
        general.push_back(Json{{"key", k}, {"value", v}});
    }
    if (!general.empty()) context["general"] = general;
    Json terms = Json::array();
    std::size_t considered = 0;
    for (const auto& term : bias.terms) {
        if (char_count(text_util::trim_white_space(term)) < 2) continue;
        if (++considered > MAX_TERMS) break;
        std::size_t cost = char_count(term) + 4;
        if (cost > budget) break;
        budget -= cost;
        terms.push_back(term);
    }
    if (!terms.empty()) context["terms"] = terms;
    if (!context.empty()) j["context"] = context;
    return j;
}

// ---- replies ----

bool Segmenter::parse(const Message& message, const Sink& sink, std::uint64_t clock_bytes) {
    std::string text;
    if (message.kind == Message::Kind::text)
        text = message.data;
    else if (message.kind == Message::Kind::binary)
        text = text_util::lossy_utf8(message.data);
    else
        return false;
    auto j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;

    if (auto code = j.find("error_code"); code != j.end()) {
        bool server_side = (code->is_number_unsigned() || code->is_number_integer()) && code->get<std::int64_t>() > 499;
        sink(Event::error(code->dump() + " " + json_text(j, "error_type") + ": " + json_text(j, "error_message"),
                          server_side));
        return true;
    }

    std::uint64_t now = clock_bytes / BYTES_PER_MS;
    auto cut = [&] {
        if (auto e = flush(now)) sink(*e);
    };
    std::string pending;
    auto tokens = j.find("tokens");
    if (tokens != j.end() && tokens->is_array()) {
        for (const auto& token : *tokens) {
            if (!token.is_object()) continue;
            std::string word = json_text(token, "text");
            if (word.empty()) continue;
            if (word == "<end>" || word == "<fin>") {
                cut();
                continue;
            }
            auto fin = token.find("is_final");
            if (fin == token.end() || !fin->is_boolean() || !fin->get<bool>()) {
                pending += word;
                continue;
            }
            std::string speaker;
            if (auto s = token.find("speaker"); s != token.end()) {
                if (s->is_string())
                    speaker = s->get<std::string>();
                else if (s->is_number_unsigned())
                    speaker = std::to_string(s->get<std::uint64_t>());
            }
            if (!speaker.empty()) speakers_.push_back(speaker);
            if (std::string lang = json_text(token, "language"); !lang.empty()) languages_.push_back(lang);
            if (auto c = token.find("confidence"); c != token.end() && c->is_number())
                confidences_.push_back(c->get<float>());
            if (!start_) start_ = now;
            text_ += word;
            if (char_count(text_) > PIECE_LIMIT) cut();
        }
    }
    bool done = false;
    if (auto f = j.find("finished"); f != j.end() && f->is_boolean() && f->get<bool>()) {
        cut();
        done = true;
    }
    Event tail;
    tail.kind = Event::Kind::tail;
    tail.text = trimmed(text_ + pending);
    sink(tail);
    return done;
}

std::optional<Event> Segmenter::flush(std::uint64_t ms) {
    std::string piece = trimmed(text_);
    if (piece.empty()) {
        clear();
        return std::nullopt;
    }
    float confidence = 0;
    if (!confidences_.empty()) {
        float sum = 0;
        for (float c : confidences_) sum += c;
        confidence = sum / static_cast<float>(confidences_.size());
    }
    auto e = Event::final_piece(std::move(piece), most_common(speakers_), most_common(languages_), start_.value_or(ms),
                                confidence, seq_++);
    clear();
    return e;
}

void Segmenter::clear() {
    start_.reset();
    text_.clear();
    speakers_.clear();
    languages_.clear();
    confidences_.clear();
}

// ---- the handle ----

struct SonioxSession::Shared {
    std::optional<rt::Sender<std::string>> queue;  // none without a task
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> clock{0};
    std::atomic<bool> paused{false};
};

void SonioxSession::feed(std::span<const std::uint8_t> pcm) const {
    if (pcm.empty() || shared_->stop.load(std::memory_order_relaxed) || shared_->paused.load(std::memory_order_relaxed))
        return;
    shared_->clock.fetch_add(pcm.size(), std::memory_order_relaxed);
    if (shared_->queue) shared_->queue->send(std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
}

void SonioxSession::set_stopped() const { shared_->stop.store(true); }
void SonioxSession::set_paused(bool paused) const { shared_->paused.store(paused); }
bool SonioxSession::paused() const { return shared_->paused.load(); }
bool SonioxSession::stopped() const { return shared_->stop.load(); }
std::uint64_t SonioxSession::audio_bytes() const { return shared_->clock.load(); }
std::shared_ptr<const std::atomic<std::uint64_t>> SonioxSession::clock() const {
    return std::shared_ptr<const std::atomic<std::uint64_t>>(shared_, &shared_->clock);
}

std::string endpoint() {
    return config::trimmed_env("CORVOLIN_SONIOX_RT_BASE").value_or("wss://stt-rt.soniox.com") + "/transcribe-websocket";
}

std::chrono::seconds next_delay(std::chrono::seconds delay) { return std::min(delay * 2, MAX_DELAY); }

bool permanent(const std::string& error) {
    std::string lower = text_util::ascii_lower(error);
    for (const char* word : {"401", "403", "invalid", "unauthor", "api_key", "quota"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// ---- the session task ----

namespace {

struct Task {
    std::shared_ptr<SonioxSession::Shared> shared;
    rt::Receiver<std::string> audio;
    std::shared_ptr<rt::Signal> wake;
    std::shared_ptr<Sink> sink;
    std::string key;
    Bias bias;
    std::string url;

    std::uint64_t ms() const { return shared->clock.load() / BYTES_PER_MS; }
    bool stopping() const { return shared->stop.load(); }
};

// How a connection ended: normally, or with an error text. `reported` marks
// an error the sink has already heard of (an error reply of the service).
struct Ended {
    std::optional<std::string> error;
    bool reported = false;
};

rt::Task<std::expected<void, std::string>> send(WebSocket& ws, std::string data, bool text) {
    auto start = [&ws, &data, text](WebSocket::Sent done) { ws.send(std::move(data), text, std::move(done)); };
    auto sent = co_await rt::from_callback<std::expected<void, std::string>>(start);
    co_return sent;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

// Sends the end of audio, reads the last replies for up to 8 s, then closes.
rt::Task<Ended> end_of_stream(Task& t, WebSocket& ws, rt::Receiver<Message>& messages, Segmenter& seg) {
    std::string empty;
    co_await send(ws, std::move(empty), false);
    Ended ended;
    auto deadline = clk::now() + DRAIN;
    for (bool reading = true; reading && clk::now() < deadline;) {
        auto p = messages.try_recv();
        if (p.state == rt::Poll<Message>::State::empty) {
            co_await t.wake->wait(deadline);
            continue;
        }
        if (p.state == rt::Poll<Message>::State::closed) break;
        if (p.value->kind == Message::Kind::text || p.value->kind == Message::Kind::binary) {
            if (seg.parse(*p.value, *t.sink, t.shared->clock.load())) reading = false;
        } else {
            reading = false;
        }
    }
    auto start = [&ws](std::function<void(bool)> done) { ws.close([done] { done(true); }); };
    co_await rt::from_callback<bool>(start);
    co_return ended;
}

rt::Task<Ended> connection(Task& t, Segmenter& seg) {
    net::ws::Options options;
    options.url = t.url;
    auto begin = [&options](WebSocket::Connected done) { WebSocket::connect(std::move(options), std::move(done)); };
    auto ws = co_await rt::from_callback<std::expected<WebSocket, std::string>>(begin);
    if (!ws) co_return Ended{"connect failed: " + ws.error()};

    auto [msg_tx, messages] = rt::make_channel<Message>(t.wake);
    ws->receive([tx = std::move(msg_tx)](Message m) { tx.send(std::move(m)); });

    std::string first = config(t.key, t.bias).dump();
    auto configured = co_await send(*ws, std::move(first), true);
    if (!configured) {
        ws->close({});
        co_return Ended{"config failed: " + configured.error()};
    }
    Event open;
    open.kind = Event::Kind::open;
    (*t.sink)(open);
    diag::out("[soniox] session open (" + std::string(MODEL) + ", " + std::to_string(t.bias.terms.size()) +
              " bias terms, hints " + quoted_list(t.bias.hints) + ", " + std::to_string(t.bias.context.size()) +
              " context keys, endpoint delay " + std::to_string(ENDPOINT_DELAY_MS) + "ms)");
    auto opened = clk::now();
    bool first_text = true;

    thread_local std::mt19937 rng{std::random_device{}()};
    auto tick = clk::now() + TICK;
    for (;;) {
        if (t.stopping()) {
            Ended last = co_await end_of_stream(t, *ws, messages, seg);
            co_return last;
        }
        int first_source = static_cast<int>(rng() % 3);
        std::optional<Ended> end;
        bool acted = false;
        for (int k = 0; k < 3 && !acted; ++k) {
            int source = (first_source + k) % 3;
            if (source == 0) {  // audio
                auto p = t.audio.try_recv();
                if (p.state == rt::Poll<std::string>::State::closed) {
                    acted = true;
                    end = Ended{};
                } else if (p.state == rt::Poll<std::string>::State::value) {
                    acted = true;
                    std::string batch = std::move(*p.value);
                    while (batch.size() < BATCH_BYTES) {
                        auto more = t.audio.try_recv();
                        if (more.state != rt::Poll<std::string>::State::value) break;
                        batch += *more.value;
                    }
                    auto sent = co_await send(*ws, std::move(batch), false);
                    if (!sent) end = Ended{"send failed: " + sent.error()};
                }
            } else if (source == 1) {  // the service
                auto p = messages.try_recv();
                if (p.state == rt::Poll<Message>::State::closed) {
                    acted = true;
                    end = Ended{};
                } else if (p.state == rt::Poll<Message>::State::value) {
                    acted = true;
                    Message& m = *p.value;
                    if (m.kind == Message::Kind::text || m.kind == Message::Kind::binary) {
                        if (first_text && m.kind == Message::Kind::text &&
                            m.data.find("\"text\"") != std::string::npos) {
                            first_text = false;
                            diag::out("[soniox] first text at " + std::to_string(clk::ms_since(opened)) + "ms");
                        }
                        std::optional<std::string> error_reply;
                        auto watch = [&t, &error_reply](const Event& e) {
                            if (e.kind == Event::Kind::error) error_reply = e.message;
                            (*t.sink)(e);
                        };
                        Sink watching = watch;
                        if (seg.parse(m, watching, t.shared->clock.load())) {
                            // An error reply ends the connection as an error, so
                            // that a refused key backs off instead of redialling.
                            end = error_reply ? Ended{*error_reply, true} : Ended{};
                        }
                    } else if (m.kind == Message::Kind::closed) {
                        diag::out("[soniox] closed by server: " + (m.data.empty() ? std::string("no reason") : m.data) +
                                  " " + EM_DASH + " reconnecting");
                        end = Ended{};
                    } else {
                        end = Ended{"socket error: " + m.data};
                    }
                }
            } else if (clk::now() >= tick) {  // the tick: look at the stop flag again
                acted = true;
                tick = clk::now() + TICK;
            }
        }
        if (end) {
            ws->close({});
            co_return *end;
        }
        if (!acted) co_await t.wake->wait(tick);
    }
}

rt::Task<void> drive(std::shared_ptr<Task> t) {
    auto delay = std::chrono::seconds(1);
    auto closed = [&t] {
        Event e;
        e.kind = Event::Kind::closed;
        e.audio_ms = t->ms();
        (*t->sink)(e);
    };
    for (;;) {
        if (t->stopping()) {
            closed();
            co_return;
        }
        Segmenter seg;
        Ended ended = co_await connection(*t, seg);
        if (auto last = seg.flush(t->ms())) (*t->sink)(*last);
        if (!ended.error) {
            delay = std::chrono::seconds(1);
            continue;
        }
        const std::string& error = *ended.error;
        bool retry = !permanent(error) && !t->stopping();
        // The delay runs from before the report, so whoever hears of the
        // error knows when the next attempt is due.
        auto next_attempt = clk::now() + delay;
        if (!ended.reported) (*t->sink)(Event::error(first_chars(error, ERROR_CHARS), retry));
        if (!retry) {
            if (!t->stopping()) diag::err("[soniox] not retrying: " + error);
            closed();
            co_return;
        }
        co_await rt::sleep_until(next_attempt);
        delay = next_delay(delay);
    }
}

}  // namespace

SonioxSession start(std::string api_key, Bias bias, Sink sink) {
    auto shared = std::make_shared<SonioxSession::Shared>();
    rt::Runtime* runtime = rt::RT();
    if (!runtime) {
        sink(Event::error("no async runtime available", false));
        return SonioxSession(shared);
    }
    auto strand = runtime->strand();
    auto wake = std::make_shared<rt::Signal>(strand);
    auto [tx, rx] = rt::make_channel<std::string>(wake);
    shared->queue.emplace(std::move(tx));
    auto task = std::make_shared<Task>(Task{shared, std::move(rx), wake, std::make_shared<Sink>(std::move(sink)),
                                            std::move(api_key), std::move(bias), endpoint()});
    runtime->spawn(strand, drive(std::move(task)));
    return SonioxSession(shared);
}

}  // namespace notes::soniox
