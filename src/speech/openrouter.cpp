#include "speech/openrouter.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "account/auth.hpp"
#include "base/base64.hpp"
#include "store/metrics.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "framework/lifeline.hpp"
#include "speech/opus.hpp"
#include "store/languages.hpp"

namespace openrouter {

std::atomic<bool> OPUS_OK{false};

namespace {

constexpr auto HEALTH_TIMEOUT = std::chrono::seconds(5);
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
constexpr auto KEEP_WARM_EVERY = std::chrono::seconds(45);
constexpr const char* UNREPORTED = "unreported by inference proxy";

std::mutex vocabulary_mutex;
std::vector<std::string> VOCABULARY;

std::mutex client_mutex;
std::shared_ptr<const config::HttpClient> CLIENT;

using Ms = std::chrono::milliseconds;
std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

std::string string_at(const nlohmann::json& answer, const char* key) {
    if (answer.is_object()) {
        auto it = answer.find(key);
        if (it != answer.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// The body of an answer as JSON, or the client's error for an unreadable body.
std::expected<nlohmann::json, config::Error> read_json(const config::HttpResponse& response) {
    auto parsed = json_util::parse_strict(response.body);
    if (!parsed) return std::unexpected(config::undecodable_body(parsed.error()));
    return std::move(*parsed);
}

config::Error not_signed_in() { return config::Error(config::ErrorKind::signed_out, "not signed in"); }

// The shared client could not be built: nothing was sent.
config::Error no_client(std::string why) { return config::Error(config::ErrorKind::not_sent, std::move(why)); }

// A failure of the client, named by the call it was for; the kind stays.
config::Error failed(std::string_view call, config::Error error) {
    error.text = std::string(call) + " request failed: " + error.text;
    return error;
}

config::Error refused(std::string text, long status) {
    return config::Error(config::ErrorKind::http_status, std::move(text), status);
}

std::string polish_body(const std::string& system, const std::string& text) {
    json_util::OrderedJson body;
    body["system"] = system;
    body["text"] = text;
    return json_util::to_compact(body);
}

}  // namespace

std::string base() {
    std::string b = config::sync_base();
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

std::expected<std::shared_ptr<const config::HttpClient>, std::string> client() {
    std::lock_guard lock(client_mutex);
    if (CLIENT) return CLIENT;
    auto built = config::pooled_http_client(std::chrono::duration_cast<Ms>(REQUEST_TIMEOUT), config::PoolSettings{});
    if (!built) return std::unexpected(built.error());
    CLIENT = std::make_shared<const config::HttpClient>(std::move(*built));
    return CLIENT;
}

void warm() {
    auto c = client();
    if (!c) return;
    config::HttpRequest req;
    req.url = base() + "/health";
    req.timeout = std::chrono::duration_cast<Ms>(HEALTH_TIMEOUT);
    auto resp = (*c)->send(req);
    if (!resp) return;
    auto answer = json_util::parse_strict(resp->body);
    if (!answer) return;
    bool opus = false;
    if (answer->is_object()) {
        auto it = answer->find("audio_encodings");
        if (it != answer->end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_string() && e.get<std::string>() == "opus") opus = true;
    }
    bool before = OPUS_OK.exchange(opus);
    if (opus && !before) diag::out("[engine] backend audio encoding: opus (4x smaller uploads)");
    if (!opus && before) diag::out("[engine] backend audio encoding: wav only");
}

void prewarm(const std::shared_ptr<lifeline::Lifeline>& line) {
    diag::out("[engine] inference proxy: " + base());
    warm();
    // One loop at a time, however many set-up hooks ran: it lives as long as
    // the application that started it. It sleeps on the real clock so that a
    // test clock never holds it.
    static std::atomic<bool> keeping_warm{false};
    if (keeping_warm.exchange(true)) return;
    const bool started = line->with([](framework::App& app) {
        lifeline::start(
            app, "keep-warm",
            [](const std::shared_ptr<lifeline::Lifeline>& life) {
                auto stop = life->interrupt();
                while (clk::real().sleep_for(KEEP_WARM_EVERY, *stop)) warm();
                keeping_warm.store(false);
            },
            lifeline::Span::application);
    });
    if (!started) keeping_warm.store(false);
}

void set_vocabulary(std::vector<std::string> terms) {
    std::lock_guard lock(vocabulary_mutex);
    VOCABULARY = std::move(terms);
}

void clear_vocabulary() {
    std::lock_guard lock(vocabulary_mutex);
    VOCABULARY.clear();
}

std::vector<std::uint8_t> wav(std::span<const float> samples) {
    auto n = static_cast<std::uint32_t>(samples.size());
    std::vector<std::uint8_t> out;
    out.reserve(44 + 2 * static_cast<std::size_t>(n));
    auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF");
    u32(36 + 2 * n);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    text("data");
    u32(2 * n);
    for (float s : samples) u16(static_cast<std::uint16_t>(opus::to_pcm16(s)));
    return out;
}

std::string stt_model(const nlohmann::json& answer) {
    if (answer.is_object()) {
        for (const char* key : {"model", "selected_model", "transcription_model", "stt_model"}) {
            auto it = answer.find(key);
            if (it == answer.end() || !it->is_string()) continue;
            std::string name = trimmed(it->get<std::string>());
            return name.empty() ? UNREPORTED : name;
        }
    }
    return UNREPORTED;
}

std::string display_language(std::string_view code) {
    if (code.empty()) return UNREPORTED;
    auto name = languages::name(code);
    return std::string(name ? *name : "Unknown language") + " (" + std::string(code) + ")";
}

std::expected<SttResponse, config::Error> stt(framework::App& app, std::span<const float> samples,
                                              const std::vector<std::string>& languages) {
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected(not_signed_in());

    auto encode_start = clk::now();
    std::optional<std::vector<std::uint8_t>> upload;
    std::string encoding = "wav";
    if (OPUS_OK.load()) {
        upload = opus::encode(samples);
        if (upload) {
            encoding = "opus";
        } else {
            diag::err("[opus] encoder fell back to WAV for this dictation");
            metrics::record([](metrics::Dictation& d) { d.opus_encoder_fell_back = true; });
        }
    }
    if (!upload) upload = wav(samples);
    std::string audio = base64::encode(*upload);
    std::uint64_t encode_ms = clk::ms_since(encode_start);
    std::string mode = languages.empty() ? "auto" : languages.front();

    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(samples.size()) / 16000.0);
    diag::out("[timing] stt encode: " + std::to_string(encode_ms) + "ms (" + secs + "s audio \xE2\x86\x92 " +
              std::to_string(audio.size() / 1024) + " KB on the wire, base64 of " + encoding + ")");

    std::vector<std::string> vocabulary;
    {
        std::lock_guard lock(vocabulary_mutex);
        vocabulary = VOCABULARY;
    }
    if (!vocabulary.empty())
        diag::out("[stt] biasing with " + std::to_string(vocabulary.size()) + " vocabulary term(s)");

    auto request_start = clk::now();
    auto c = client();
    if (!c) return std::unexpected(no_client(c.error()));
    std::size_t audio_chars = audio.size();
    config::HttpRequest req;
    req.method = "POST";
    req.url = base() + "/v1/stt";
    req.bearer = *token;
    {
        json_util::OrderedJson body;
        body["audio"] = std::move(audio);
        body["encoding"] = encoding;
        body["languages"] = languages;
        body["mode"] = mode;
        body["vocabulary"] = vocabulary;
        req.json_body = json_util::to_compact(body);
    }
    auto resp = (*c)->send(req);
    if (!resp) return std::unexpected(failed("stt", std::move(resp.error())));
    diag::out("[timing] stt round-trip (transcription): " + std::to_string(clk::ms_since(request_start)) + "ms");
    auto answer = read_json(*resp);
    if (!answer) return std::unexpected(answer.error());
    if (resp->status < 200 || resp->status > 299)
        return std::unexpected(refused(
            "stt HTTP " + config::status_text(resp->status) + ": " + json_util::to_compact(*answer), resp->status));

    SttResponse out;
    out.text = trimmed(string_at(*answer, "text"));
    out.detected_lang = text_util::ascii_lower(trimmed(string_at(*answer, "detected_lang")));
    if (answer->is_object()) {
        auto it = answer->find("low_confidence");
        if (it != answer->end() && it->is_boolean()) out.low_confidence = it->get<bool>();
    }
    std::string model = stt_model(*answer);
    std::uint64_t call_ms = clk::ms_since(request_start);
    diag::out("[stt] completed: purpose='transcription' mode='" + mode + "' detected_language='" +
              display_language(out.detected_lang) + "' model='" + model +
              "' low_confidence=" + (out.low_confidence ? "true" : "false"));
    metrics::record_stt(metrics::SttCall{"transcription", mode, call_ms, audio_chars, encoding, encode_ms, model,
                                         out.detected_lang, out.low_confidence});
    return out;
}

// The polish call's request, which classification sends too.
static config::HttpRequest polish_request(const std::string& token, const std::string& system,
                                          const std::string& text) {
    config::HttpRequest req;
    req.method = "POST";
    req.url = base() + "/v1/polish";
    req.bearer = token;
    req.json_body = polish_body(system, text);
    return req;
}

std::expected<std::string, config::Error> polish(framework::App& app, const std::string& text,
                                                 const std::string& system) {
    if (text_util::trim_white_space(text).empty()) return std::string();
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected(not_signed_in());
    auto start = clk::now();
    auto c = client();
    if (!c) return std::unexpected(no_client(c.error()));
    config::HttpRequest req = polish_request(*token, system, text);
    auto resp = (*c)->send(req);
    if (!resp) return std::unexpected(failed("polish", std::move(resp.error())));
    std::uint64_t rtt = clk::ms_since(start);
    diag::out("[timing] polish round-trip: " + std::to_string(rtt) + "ms (system prompt " +
              std::to_string(system.size()) + " chars, text " + std::to_string(text.size()) + " chars)");
    metrics::record([&](metrics::Dictation& d) {
        d.polish_rtt_ms = rtt;
        d.polish_system_chars = system.size();
    });
    auto answer = read_json(*resp);
    if (!answer) return std::unexpected(answer.error());
    if (resp->status < 200 || resp->status > 299)
        return std::unexpected(refused(
            "polish HTTP " + config::status_text(resp->status) + ": " + json_util::to_compact(*answer), resp->status));
    std::string polished = trimmed(string_at(*answer, "polished"));
    diag::out("[polish] completed: model='" + stt_model(*answer) + "'");
    if (polished.empty()) return std::unexpected(config::Error(std::string("polish returned empty")));
    return polished;
}

std::expected<std::string, config::Error> classify_intent(framework::App& app, const std::string& system,
                                                          const std::string& text, std::chrono::nanoseconds timeout) {
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected(not_signed_in());
    auto start = clk::now();
    auto c = client();
    if (!c) return std::unexpected(no_client(c.error()));
    config::HttpRequest req = polish_request(*token, system, text);
    // libcurl counts whole milliseconds; a shorter time-out than 1 ms is 1 ms.
    req.timeout = std::max(Ms(1), std::chrono::ceil<Ms>(timeout));
    auto resp = (*c)->send(req);
    if (!resp) return std::unexpected(failed("classify", std::move(resp.error())));
    std::uint64_t ms = clk::ms_since(start);
    diag::out("[timing] intent classify round-trip: " + std::to_string(ms) + "ms");
    metrics::record([ms](metrics::Dictation& d) { d.classify_ms = ms; });
    auto answer = read_json(*resp);
    if (!answer) return std::unexpected(answer.error());
    if (resp->status < 200 || resp->status > 299)
        return std::unexpected(refused("classify HTTP " + config::status_text(resp->status), resp->status));
    return trimmed(string_at(*answer, "polished"));
}

}  // namespace openrouter
