// The far end of a call, channel "Them" of a meeting recording: the system's
// sound output as it is played (the default output's monitor), taken on the
// sound server's thread into a lock-free ring, drained on a thread of its
// own, resampled to 16 kHz mono and handed block by block to the far-end
// handler. A one-shot watchdog warns when the capture runs but delivers only
// silence.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/clk.hpp"

namespace framework {
class App;
}

namespace notes {
struct TapCounters;
}

namespace notes::sysaudio {

// Single producer, single consumer, lock-free; what does not fit is dropped.
class Ring {
public:
    explicit Ring(std::size_t capacity);
    // Pushes one sample; false (dropped) when full. Producer side only.
    bool push(float sample);
    // Takes up to out.size() samples; the count taken. Consumer side only.
    std::size_t pop(std::span<float> out);

private:
    std::vector<float> data_;
    std::atomic<std::size_t> head_{0};  // next write, producer's
    std::atomic<std::size_t> tail_{0};  // next read, consumer's
};

inline constexpr std::size_t RING_SAMPLES = 48000;
inline constexpr std::size_t CHUNK_SAMPLES = 4096;

// How captured bytes are read: 1 = 32-bit float, 2 = 64-bit float, 3 =
// 16-bit integer, 4 and above = 32-bit integer, 0 = not usable.
// Whole samples of the first buffer go into the ring; a trailing partial
// sample is ignored. Never allocates.
void io_proc(int format_kind, std::span<const std::byte> data, Ring& ring);

// Linear interpolation from `rate` to 16 kHz; the read position carries over
// from chunk to chunk and never reaches into the next chunk.
class Resampler {
public:
    explicit Resampler(std::uint32_t rate) : step_(static_cast<double>(rate) / 16000.0) {}
    // Appends the output of `chunk` to `out` (cleared first).
    void run(std::span<const float> chunk, std::vector<float>& out);
    double position() const { return pos_; }

private:
    double step_;
    double pos_ = 0;
};

// The drain's notes on what comes through: "receiving audio" once, or the
// silence warning once after 8 s of nothing but silence.
class SilenceWatch {
public:
    explicit SilenceWatch(clk::MonoTime started) : started_(started) {}
    void look(std::span<const float> block);

private:
    clk::MonoTime started_;
    bool receiving_ = false;
    bool warned_ = false;
};

using Handler = std::function<void(std::span<const float>)>;

namespace imp {

// A default output with a monitor exists.
bool available();

// The running capture; letting go of it ends the capture (the drain thread
// tears it down).
class SystemAudio {
public:
    explicit SystemAudio(std::shared_ptr<std::atomic<bool>> running) : running_(std::move(running)) {}
    SystemAudio(SystemAudio&&) noexcept = default;
    SystemAudio& operator=(SystemAudio&& o) noexcept {
        stop();
        running_ = std::move(o.running_);
        return *this;
    }
    ~SystemAudio() { stop(); }
    void stop() {
        if (running_) running_->store(false);
    }

private:
    std::shared_ptr<std::atomic<bool>> running_;
};

// The drain runs on a thread of `app`'s.
std::expected<SystemAudio, std::string> start(framework::App& app, Handler handler);

}  // namespace imp

// Once, 12 s on: when blocks came and none carried sound, says so on
// standard error and in "notes:sysaudio".
void spawn_tap_watchdog(framework::App& app, std::shared_ptr<TapCounters> tap);
// The watchdog's body after its sleep: the event's payload, or null when all
// is well.
std::string tap_verdict(const TapCounters& tap);

}  // namespace notes::sysaudio
