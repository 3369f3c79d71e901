// Microphone capture. A take (`Capture`) keeps every block the device
// delivers, counts the signal for the dead-microphone test and, with a sink,
// hands each block on at once as 16 kHz mono; `Capture::finish` turns the
// whole take into clean 16 kHz mono samples. A live stream (`Stream`) only
// hands 16 kHz mono chunks to its consumer.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.hpp"

namespace capture {

// The signal counters of one take, updated by the audio thread without
// ordering (relaxed) and read by the thread that ends the take.
struct Signal {
    std::atomic<std::uint64_t> callbacks{0};      // every block, also an empty one
    std::atomic<std::uint64_t> silent_streak{0};  // blocks in a row without signal
    std::atomic<bool> heard{false};               // some block had signal
    // steady_clock nanoseconds since its epoch when the first non-empty block
    // arrived; 0 until then (how long the microphone took to deliver).
    std::atomic<std::int64_t> first_block_ns{0};
};

// Why a take carried no usable audio.
enum class DeadMic { FromTheStart, WentSilent };
// "FromTheStart" / "WentSilent".
std::string_view to_text(DeadMic reason);
// The verdict at release: nothing heard in at least 750 callbacks, or a
// silent streak of at least 250 after signal; none when the take is alive.
std::optional<DeadMic> dead_mic(const Signal& signal);

// Receives 16 kHz mono samples on the audio thread; must not block.
using Sink = std::function<void(std::span<const float>)>;

// The samples of a take at the device's rate, interleaved; shared between the
// audio thread (append) and the owner (copy at finish).
struct Buffer {
    std::mutex mutex;
    std::vector<float> samples;
};

// One running take, owned by the caller that started it. Dropping it without
// `finish` stops the stream and discards the samples.
class Capture {
public:
    Capture(std::unique_ptr<platform::audio::InputStream> stream, std::shared_ptr<Buffer> buffer,
            std::shared_ptr<Signal> signal, std::uint32_t sample_rate, std::uint16_t channels);
    Capture(Capture&&) noexcept = default;
    Capture& operator=(Capture&&) noexcept = default;
    ~Capture();

    // Stops and releases the stream and returns the take as clean 16 kHz
    // mono samples (empty for a take without samples). Never fails.
    static std::vector<float> finish(Capture capture);

    std::unique_ptr<platform::audio::InputStream> stream;
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<Signal> signal;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// One live stream; dropping it stops the stream.
struct Stream {
    std::unique_ptr<platform::audio::InputStream> stream;
};

// The application's own virtual devices (system-audio capture), never used
// as a microphone: the name contains "CorvoLinSystemAudio" or "CorvonoteAudioCapture".
bool is_own_virtual(std::string_view name);

// The device to record from: the preferred one when it is connected, else
// the system default, else (when the default is one of ours) the first real
// input. One line says which.
std::expected<platform::audio::Device, std::string> resolve_device(const std::optional<std::string>& preferred);

// Starts a take on the chosen device; `sink` (may be empty) receives the
// take live as 16 kHz mono. On every error the sink is dropped.
std::expected<Capture, std::string> start_with_sink(const std::optional<std::string>& preferred, Sink sink);

// Starts a live stream that hands 16 kHz mono chunks to `consumer` on the
// audio thread. On every error the consumer is dropped.
std::expected<Stream, std::string> stream(const std::optional<std::string>& preferred, Sink consumer);

// One pass of the 7200 Hz second-order low-pass over `samples` (state from zero).
std::vector<float> biquad_lowpass(std::span<const float> samples, std::uint32_t sample_rate);

// The clean-up of a finished take (mix-down, DC removal, anti-alias filter,
// resampling to 16 kHz, level normalisation) over interleaved samples.
std::vector<float> clean_take(std::vector<float> interleaved, std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace capture
