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

// Wakes the drain when there is something to do: the sound server's thread
// rings it after each block it put in the ring, the owner when it ends the
// capture. Ringing takes no lock and, while nobody waits, makes no system
// call; a drain that waits costs nothing between blocks.
class Doorbell {
public:
    void ring();
    // What to pass to `wait`: taken before looking for work, so that a ring
    // after the look is never missed.
    std::uint32_t ticket() const { return rings_.load(); }
    // Returns once the bell has rung after `ticket` was taken (at once when
    // it already has), or spuriously.
    void wait(std::uint32_t ticket);

private:
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

// Single producer, single consumer, lock-free; what does not fit is dropped.
class Ring {
public:
    explicit Ring(std::size_t capacity);
    // Pushes one sample; false (dropped) when full. Producer side only.
    bool push(float sample);
    // Takes up to out.size() samples; the count taken. Consumer side only.
    std::size_t pop(std::span<float> out);
    // Nothing to take. Consumer side only.
    bool empty() const;

private:
    std::vector<float> data_;
    std::atomic<std::size_t> head_{0};  // next write, producer's
    std::atomic<std::size_t> tail_{0};  // next read, consumer's
};

// What the capture's owner, the sound server's thread and the drain share:
// the running flag and the drain's bell.
struct Running {
    std::atomic<bool> on{true};
    Doorbell bell;
    // The owner's end of the capture; wakes the drain.
    void stop() {
        on.store(false);
        bell.ring();
    }
    // The drain's wait: until `ring` has samples or the capture has ended.
    // Samples pushed before a ring are never slept through.
    void await(const Ring& ring) {
        const auto ticket = bell.ticket();
        if (ring.empty() && on.load()) bell.wait(ticket);
    }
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
    explicit SystemAudio(std::shared_ptr<Running> running) : running_(std::move(running)) {}
    SystemAudio(SystemAudio&&) noexcept = default;
    SystemAudio& operator=(SystemAudio&& o) noexcept {
        stop();
        running_ = std::move(o.running_);
        return *this;
    }
    ~SystemAudio() { stop(); }
    void stop() {
        if (running_) running_->stop();
    }

private:
    std::shared_ptr<Running> running_;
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
