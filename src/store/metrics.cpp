#include "store/metrics.hpp"
#include "base/text_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"

namespace metrics {

Current CURRENT;
thread_local std::optional<std::uint64_t> THREAD_GEN;

namespace {

using OJson = nlohmann::ordered_json;


// A 32-bit float in the shortest form that reads back to the same float
// (0.99f is written 0.99, not 0.9900000095367432); null when not finite.
OJson f32_json(float f) {
    if (!std::isfinite(f)) return nullptr;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

template <class T>
OJson opt_json(const std::optional<T>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}

OJson stt_json(const SttCall& c) {
    OJson o = OJson::object();
    o["purpose"] = c.purpose;
    o["mode"] = c.mode;
    o["ms"] = c.ms;
    o["bytes"] = c.bytes;
    o["encoding"] = c.encoding;
    o["encode_ms"] = c.encode_ms;
    o["model"] = c.model;
    o["detected_lang"] = c.detected_lang;
    o["low_confidence"] = c.low_confidence;
    return o;
}

OJson dictation_json(const Dictation& d) {
    OJson o = OJson::object();
    o["ts"] = d.ts;
    o["generation"] = d.generation;
    o["outcome"] = d.outcome;
    o["route"] = d.route;
    o["profile_id"] = d.profile_id;
    o["cleanup_level"] = d.cleanup_level;
    o["degraded"] = d.degraded;
    o["mic_acquisition_ms"] = d.mic_acquisition_ms;
    o["recording_ms"] = d.recording_ms;
    o["dsp_ms"] = d.dsp_ms;
    o["audio_secs"] = f32_json(d.audio_secs);
    o["trimmed_secs"] = f32_json(d.trimmed_secs);
    o["dead_mic"] = opt_json(d.dead_mic);
    o["snr_db"] = f32_json(d.snr_db);
    o["poor_audio"] = d.poor_audio;
    o["context_ms"] = opt_json(d.context_ms);
    o["context_landed_before_release"] = d.context_landed_before_release;
    o["caret_context"] = d.caret_context;
    o["caret_fitted"] = d.caret_fitted;
    o["prefetch_ms"] = d.prefetch_ms;
    o["prefetch_hit"] = d.prefetch_hit;
    o["opus_encoder_fell_back"] = d.opus_encoder_fell_back;
    o["vocabulary_terms"] = d.vocabulary_terms;
    o["streamed"] = d.streamed;
    OJson calls = OJson::array();
    for (const auto& c : d.stt_calls) calls.push_back(stt_json(c));
    o["stt_calls"] = std::move(calls);
    o["stt_total_ms"] = d.stt_total_ms;
    o["polish_rtt_ms"] = d.polish_rtt_ms;
    o["polish_system_chars"] = d.polish_system_chars;
    o["classify_ms"] = d.classify_ms;
    o["clipboard_ack_ms"] = d.clipboard_ack_ms;
    o["paste_ms"] = d.paste_ms;
    o["paste_verified"] = opt_json(d.paste_verified);
    o["modifiers_at_paste"] = opt_json(d.modifiers_at_paste);
    o["total_ms"] = d.total_ms;
    return o;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

// True when the calling thread works for the open record's take.
bool same_take(const Current& c) { return c.record && THREAD_GEN && *THREAD_GEN == c.record->generation; }

std::string errno_text(int e) { return std::system_category().message(e); }

}  // namespace

bool enabled() {
    const char* v = std::getenv("CORVOLIN_METRICS");
    return v != nullptr && text_util::trim_white_space(v) == "1";
}

void begin(std::uint64_t generation) {
    if (!enabled()) return;
    {
        std::lock_guard lock(CURRENT.mutex);
        if (CURRENT.record) {
            diag::err("[metrics] dictation " + std::to_string(CURRENT.record->generation) +
                      " never finished — dropped");
            CURRENT.record.reset();
        }
        Dictation d;
        d.ts = clk::now_ms();
        d.generation = generation;
        CURRENT.record = std::move(d);
    }
    THREAD_GEN = generation;
}

void record(const std::function<void(Dictation&)>& change) {
    if (!enabled()) return;
    std::lock_guard lock(CURRENT.mutex);
    if (same_take(CURRENT)) change(*CURRENT.record);
}

void record_stt(SttCall call) {
    if (!enabled()) return;
    std::lock_guard lock(CURRENT.mutex);
    if (same_take(CURRENT)) CURRENT.record->stt_calls.push_back(std::move(call));
}

std::expected<std::string, std::string> to_json_line(const Dictation& d) {
    try {
        return dictation_json(d).dump();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string summary(const Dictation& d) {
    std::string ctx = d.context_ms ? std::to_string(*d.context_ms) + "ms" : "never";
    return "[metrics] " + d.outcome + " route=" + d.route + " profile=" + d.profile_id +
           " stt=" + std::to_string(d.stt_total_ms) + "ms(" + std::to_string(d.stt_calls.size()) +
           " calls) polish=" + std::to_string(d.polish_rtt_ms) + "ms total=" + std::to_string(d.total_ms) +
           "ms ctx=" + ctx + "(landed=" + yes_no(d.context_landed_before_release) +
           ") prefetch=" + std::to_string(d.prefetch_ms) + "ms(hit=" + yes_no(d.prefetch_hit) + ")";
}

void finish_with(const DataDir& data_dir) {
    if (!enabled()) return;
    // Held across the summary and the append, so the next take's `begin`
    // waits until this one is written.
    std::lock_guard lock(CURRENT.mutex);
    if (!same_take(CURRENT)) return;
    Dictation d = std::move(*CURRENT.record);
    CURRENT.record.reset();
    auto line = to_json_line(d);
    if (!line) {
        diag::err("[metrics] serialize failed: " + line.error());
        return;
    }
    diag::out(summary(d));
    if (auto r = append_with(data_dir, *line); !r) diag::err("[metrics] write failed: " + r.error());
}

void finish(framework::App& app) {
    finish_with([&app]() -> std::expected<std::filesystem::path, std::string> { return app.data_dir(); });
}

std::expected<void, std::string> append(framework::App& app, std::string_view line) {
    return append_with([&app]() -> std::expected<std::filesystem::path, std::string> { return app.data_dir(); }, line);
}

std::expected<void, std::string> append_with(const DataDir& data_dir, std::string_view line) {
    std::expected<std::filesystem::path, std::string> dir;
    try {
        dir = data_dir();
    } catch (const std::exception& e) {
        dir = std::unexpected(std::string(e.what()));
    }
    if (!dir) return std::unexpected("app data dir: " + dir.error());
    return append_in(*dir, line);
}

std::expected<void, std::string> append_in(const std::filesystem::path& dir, std::string_view line) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    const auto path = dir / "metrics.jsonl";

    // No rotation: a log grown past the cap starts over with this line.
    struct stat st {};
    const bool too_big = ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > MAX_LOG_BYTES;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (too_big ? O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(errno_text(errno));

    std::string buf(line);
    buf.push_back('\n');
    std::string_view rest = buf;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return std::unexpected(errno_text(e));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

float snr_db(float peak, float noise) {
    if (std::min(peak, noise) <= 0.0f) return 0.0f;
    return 20.0f * std::log10(peak / noise);
}

bool holds_speech(const AudioFigures& f) {
    if (f.frames < 4) return f.peak > 0.05f;
    return f.voiced_ms >= 120 && f.peak > 0.015f && (f.variation > 0.35f || f.ratio > 6.0f);
}

bool poor_audio(const AudioFigures& f) {
    if (!holds_speech(f)) return false;
    if (f.peak <= 0.0f || f.noise <= 0.0f) return true;
    return snr_db(f.peak, f.noise) < 12.0f || f.peak < 0.03f;
}

}  // namespace metrics
