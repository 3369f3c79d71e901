// The client of the account service's speech and language calls: the health
// probe that says whether Opus uploads are accepted (at start-up, every 45 s
// and at every key press), one-shot transcription of a take (Opus container
// or WAV, base64 inside JSON, with the language list and the recognition
// vocabulary), polishing, and intent classification over the polish call.
// Every call blocks the calling thread; none runs on the main thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.hpp"

namespace framework {
class App;
}

namespace lifeline {
class Lifeline;
}

namespace openrouter {

struct SttResponse {
    std::string text;           // trimmed; empty when the service sent none
    std::string detected_lang;  // trimmed, lower-cased; empty when not reported
    bool low_confidence = false;
};

// The last successful health probe listed "opus" among the accepted encodings.
extern std::atomic<bool> OPUS_OK;

// CORVOLIN_SYNC_BASE (trimmed) or the built-in address, without trailing "/".
std::string base();

// The shared client (30 s per request, idle connections kept 600 s, at most 4,
// TCP keep-alive 30 s), built on first use; a failed build is retried next time.
std::expected<std::shared_ptr<const config::HttpClient>, std::string> client();

// The health probe: updates OPUS_OK, with a line when the verdict changes.
void warm();
// Logs the base address, probes once, then starts the keep-warm thread (a
// probe every 45 s for the life of the application of `line`) unless one runs.
void prewarm(const std::shared_ptr<lifeline::Lifeline>& line);

// The recognition bias terms sent with every transcription until replaced.
void set_vocabulary(std::vector<std::string> terms);
void clear_vocabulary();

// The calls below fail with the kind of the failure and its text: "not
// signed in" (signed_out), "{call} request failed: {client's text}" with the
// client's kind, the client's "error decoding response body: …"
// (unreadable_body), or "{call} HTTP {status text}…" (http_status).

// Transcribes 16 kHz mono samples; `languages` in the user's order.
std::expected<SttResponse, config::Error> stt(framework::App& app, std::span<const float> samples,
                                              const std::vector<std::string>& languages);

// Rewrites `text` with `system`; a blank text gives "" without a request.
std::expected<std::string, config::Error> polish(framework::App& app, const std::string& text,
                                                 const std::string& system);

// The polish call with the caller's time-out; the answer may be empty.
std::expected<std::string, config::Error> classify_intent(framework::App& app, const std::string& system,
                                                          const std::string& text, std::chrono::nanoseconds timeout);

// The model name an answer reports, for logs and metrics.
std::string stt_model(const nlohmann::json& answer);

// "{name} ({code})" for logs.
std::string display_language(std::string_view code);

// The WAV upload of the samples: 44-byte header, 16-bit mono 16 kHz.
std::vector<std::uint8_t> wav(std::span<const float> samples);

}  // namespace openrouter
