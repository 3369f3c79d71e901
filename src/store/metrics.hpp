// The metrics log: one record per dictation take (timings, audio figures,
// transcription calls, how the take ended), filled field by field by the
// threads that work for the take and written as one JSON line to
// `metrics.jsonl` in the application data directory when the take is over.
//
// Everything here is a no-op unless the environment variable CORVOLIN_METRICS
// is exactly "1" (white space around it ignored), read at every call.
//
// Attribution: every thread that works for a take sets `THREAD_GEN` to the
// take's generation first; a write counts only when it equals the generation
// of the open record, so late writes of an older take are dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
}

namespace metrics {

// One transcription call of a take, written with its keys in this order.
struct SttCall {
    std::string purpose;      // what the caller made the call for
    std::string mode;         // the mode the client reports
    std::uint64_t ms = 0;     // round trip
    std::uint64_t bytes = 0;  // size of the uploaded audio
    std::string encoding;     // "opus" or "wav"
    std::uint64_t encode_ms = 0;
    std::string model;
    std::string detected_lang;
    bool low_confidence = false;
};

// The record of one take; fields are written in declaration order. Durations
// are whole milliseconds; seconds and decibels are 32-bit floats (a value
// that is not finite is written as null).
struct Dictation {
    std::uint64_t ts = 0;  // start, ms since the Unix epoch
    std::uint64_t generation = 0;
    std::string outcome = "abandoned";  // abandoned, applied, nospeech, error, mic_error, snippet
    std::string route;                  // "prior:en+de" or "auto"
    std::string profile_id;
    std::string cleanup_level;
    bool degraded = false;
    std::uint64_t mic_acquisition_ms = 0;
    std::uint64_t recording_ms = 0;
    std::uint64_t dsp_ms = 0;
    float audio_secs = 0;
    float trimmed_secs = 0;
    std::optional<std::string> dead_mic;  // "FromTheStart" / "WentSilent"
    float snr_db = 0;
    bool poor_audio = false;
    std::optional<std::uint64_t> context_ms;
    bool context_landed_before_release = false;
    bool caret_context = false;
    bool caret_fitted = false;
    std::uint64_t prefetch_ms = 0;
    bool prefetch_hit = false;
    bool opus_encoder_fell_back = false;
    std::uint64_t vocabulary_terms = 0;
    bool streamed = false;
    std::vector<SttCall> stt_calls;
    std::uint64_t stt_total_ms = 0;
    std::uint64_t polish_rtt_ms = 0;
    std::uint64_t polish_system_chars = 0;
    std::uint64_t classify_ms = 0;
    std::uint64_t clipboard_ack_ms = 0;
    std::uint64_t paste_ms = 0;
    std::optional<std::string> paste_verified;      // "Verified", "NotFound", "Skipped"
    std::optional<std::string> modifiers_at_paste;  // e.g. "shift+ctrl"
    std::uint64_t total_ms = 0;
};

// The open record of the current take, if any, behind its own mutex.
struct Current {
    std::mutex mutex;
    std::optional<Dictation> record;
};
extern Current CURRENT;

// The generation of the take the calling thread works for; empty on a new thread.
extern thread_local std::optional<std::uint64_t> THREAD_GEN;

// The log is emptied before an append once it has grown beyond this size.
inline constexpr std::uint64_t MAX_LOG_BYTES = 4'194'304;

// CORVOLIN_METRICS, trimmed of white space, is exactly "1".
bool enabled();

// Opens the record of a new take (the dispatcher calls it right after bumping
// DICTATION_GEN) and sets this thread's THREAD_GEN. A record still open is
// dropped with a line on standard error.
void begin(std::uint64_t generation);

// Applies `change` to the open record, under its lock, when metrics are on and
// the calling thread's THREAD_GEN equals the record's generation.
void record(const std::function<void(Dictation&)>& change);

// Appends one transcription call under the same guard as `record`.
void record_stt(SttCall call);

// Closes the calling thread's take: prints the summary line on standard output
// and appends the record to `metrics.jsonl`. Does nothing (the record stays
// open) when no record is open or it belongs to another generation.
void finish(framework::App& app);

// Appends `line` and a line feed to `metrics.jsonl` in the application data
// directory (created with its parents). Errors: "app data dir: " + the
// framework's error, or the file system's error text.
std::expected<void, std::string> append(framework::App& app, std::string_view line);

// The same two with the data directory given by the caller (asked for only when
// a line is actually written).
using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;
void finish_with(const DataDir& data_dir);
std::expected<void, std::string> append_with(const DataDir& data_dir, std::string_view line);
std::expected<void, std::string> append_in(const std::filesystem::path& dir, std::string_view line);

// The record as one compact JSON object (fields in order); an error text when
// it cannot be written (for example a text that is not valid UTF-8).
std::expected<std::string, std::string> to_json_line(const Dictation& d);

// The one-line summary printed by `finish` ("[metrics] applied route=...").
std::string summary(const Dictation& d);

// The voice-activity figures of a take, from which the pipeline derives the
// audio-quality fields.
struct AudioFigures {
    std::uint64_t frames = 0;
    std::uint64_t voiced_ms = 0;
    float peak = 0;
    float noise = 0;
    float ratio = 0;      // peak-to-noise
    float variation = 0;  // coefficient of variation of the frame levels
};

// 20·log10(peak/noise), or 0 when either is 0 or below.
float snr_db(float peak, float noise);
// Whether the take holds speech at all.
bool holds_speech(const AudioFigures& f);
// Speech of poor quality: no computable ratio, below 12 dB, or a peak below 0.03.
bool poor_audio(const AudioFigures& f);

}  // namespace metrics
