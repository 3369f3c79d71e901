// The two audio channels of a meeting recording, "You" (the microphone) and
// "Them" (the system audio). Each block is cleaned (DC blocker, two 80 Hz
// high-pass stages, a downward expander), appended to the channel's recording
// as 16-bit PCM and fed to the channel's live session. The microphone's feed
// (never its recording) is half-duplex gated: while the far end speaks, quiet
// microphone audio becomes silence, so the far end's voice leaking from the
// loudspeakers is not transcribed twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "notes/soniox.hpp"

namespace notes {

class VoiceCleaner {
public:
    float step(float x);
    void run(std::span<float> samples) {
        for (float& s : samples) s = step(s);
    }
    float envelope() const { return env_; }
    float noise_floor() const { return floor_; }
    float gain() const { return gain_; }

private:
    float x_prev_ = 0, dc_ = 0, dc_prev_ = 0, h1_ = 0, h1_prev_ = 0, h2_ = 0;
    float coef_ = 0.969541f;  // 1 / (1 + 2π·80 / 16000)
    float env_ = 0, floor_ = 0.0001f, gain_ = 1.0f;
};

// Written by the far end's handler, read by the microphone's, without a lock.
struct DuplexGate {
    clk::MonoTime started = clk::now();
    std::atomic<std::uint64_t> hold_until_ms{0};  // after `started`
    std::atomic<bool> armed{false};
    std::uint64_t elapsed_ms() const { return clk::ms_since(started); }
    // Whether a microphone block whose cleaned level is `cleaned_rms` is fed
    // as silence: armed, the far end heard within its hold, and not loud.
    bool mutes(float cleaned_rms) const;
};

// A channel's recording: 16-bit little-endian PCM, mono, 16 kHz.
struct PcmBuffer {
    // Room for about 35 minutes, reserved (not touched) up front: above the
    // allocator's largest heap block (32 MB), so every growth of an hour-long
    // recording takes fresh mapped memory and returns the old block whole.
    // Grown from small, the freed smaller blocks stay resident in the heap
    // (some 60 MB over two channels).
    static constexpr std::size_t RESERVED = std::size_t{64} << 20;
    PcmBuffer() { bytes.reserve(RESERVED); }
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
};

// Each sample clamped to [-1, 1], times 32767, truncated; NaN gives 0.
std::vector<std::uint8_t> to_pcm16(std::span<const float> samples);
// The same into `out` (cleared first), keeping its room.
void to_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out);

float rms(std::span<const float> samples);

// What the far end's blocks tell the tap watchdog.
struct TapCounters {
    std::atomic<std::uint64_t> frames{0};  // blocks handled
    std::atomic<bool> heard{false};        // a sample above 0.0001 came
};

// Where a channel's cleaned PCM goes live (the session's feed).
using Feed = std::function<void(std::span<const std::uint8_t>)>;
Feed feed_of(soniox::SonioxSession session);

// The microphone's sink: one call per captured block, on the audio thread.
class MicChannel {
public:
    MicChannel(std::shared_ptr<PcmBuffer> pcm, std::shared_ptr<DuplexGate> gate, Feed you);
    void on_mic_audio(std::span<const float> block);

private:
    std::vector<float> scratch_;
    std::vector<std::uint8_t> bytes_;
    VoiceCleaner cleaner_;
    std::shared_ptr<PcmBuffer> pcm_;
    std::shared_ptr<DuplexGate> gate_;
    Feed you_;
};

// The far end's handler: one call per resampled block, on the drain thread.
class FarChannel {
public:
    FarChannel(std::shared_ptr<DuplexGate> gate, std::shared_ptr<TapCounters> tap, std::shared_ptr<PcmBuffer> pcm,
               Feed them);
    void on_far_audio(std::span<const float> block);

private:
    std::vector<float> scratch_;
    std::vector<std::uint8_t> bytes_;
    VoiceCleaner cleaner_;
    std::shared_ptr<DuplexGate> gate_;
    std::shared_ptr<TapCounters> tap_;
    std::shared_ptr<PcmBuffer> pcm_;
    Feed them_;
};

// The microphone thread's body: opens the live capture with a MicChannel as
// its sink, reports ready (or "Couldn't open the microphone: ...") and holds
// the microphone until `stop` is let go (its promise destroyed) or set.
void mic_thread(std::string device, std::shared_ptr<PcmBuffer> pcm, std::shared_ptr<DuplexGate> gate,
                soniox::SonioxSession you, std::future<void> stop,
                std::shared_ptr<std::promise<std::expected<void, std::string>>> ready);

}  // namespace notes
