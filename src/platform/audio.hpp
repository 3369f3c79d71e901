// The audio device layer: the input devices the sound server offers, the
// default one, a device's own capture format, and input streams that hand
// each block the device delivers to a callback on the audio thread.
//
// The Linux backend talks to PulseAudio (or PipeWire's PulseAudio server)
// through its client library: every source that is not the monitor of a sink
// is an input device, named by its description; the server's default source
// is the default input; the default sink's monitor is the system's output; a stream captures in the source's own sample
// format, rate and channel count; the server's source events drive the device-list listeners. Tests install a scripted
// fake (platform/fake/audio_fake.hpp). Any thread may call, except from inside a stream or listener callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

// How a device's samples are stored. Multi-byte samples are in this
// machine's byte order.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32"...
std::string_view format_name(SampleFormat format);
// Bytes per sample.
std::size_t sample_bytes(SampleFormat format);
// The format named `name` ("I16"...); none for an unknown name.
std::optional<SampleFormat> format_from_name(std::string_view name);

// One device as the backend lists it. `id` is what the backend knows it by;
// `name` is what the user sees, none when it cannot be read.
struct Device {
    std::string id;
    std::optional<std::string> name;
    bool operator==(const Device&) const = default;
};

// A device's default capture configuration.
struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const StreamConfig&) const = default;
};

// One block of whole frames, interleaved, in the stream's sample format.
// Called on the audio thread: it must return quickly.
using DataCallback = std::function<void(std::span<const std::byte> block)>;
// A stream error (a device that went away: the stream is paused first).
// Called on the audio thread.
using ErrorCallback = std::function<void(const std::string& error)>;

// A running input stream. Destroying it releases the stream; no callback runs
// once the destructor has returned.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual std::expected<void, std::string> play() = 0;
    virtual std::expected<void, std::string> pause() = 0;
};

// The system's sound output as it is played: the default output's monitor.
struct Monitor {
    Device device;                  // the monitor source
    std::uint32_t sample_rate = 0;  // the output's rate
};

class Audio {
public:
    virtual ~Audio() = default;
    // The devices that can record, in the backend's order.
    virtual std::expected<std::vector<Device>, std::string> input_devices() = 0;
    // The system's default input device; none when there is none (or the
    // backend cannot be reached).
    virtual std::optional<Device> default_input_device() = 0;
    // The device's own capture format.
    virtual std::expected<StreamConfig, std::string> default_input_config(const Device& device) = 0;
    // A stream on `device` with `config`, not yet playing.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Device& device,
                                                                                        const StreamConfig& config,
                                                                                        DataCallback on_data,
                                                                                        ErrorCallback on_error) = 0;
    // Calls `on_change` (on a backend thread; it must only note the change)
    // whenever an input device appears or goes. The listener lives as long
    // as the backend. False when no listener can be registered.
    virtual bool add_device_listener(std::function<void()> on_change) = 0;

    // The default output's monitor. Errors: "no default output", "the
    // default output has no monitor", or the server's error.
    virtual std::expected<Monitor, std::string> default_monitor() = 0;
    // A stream of the monitor as 32-bit float mono at its rate, in blocks of
    // about 20 ms like a microphone's (an idle output would otherwise deliver
    // whole seconds at once), not yet playing.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_monitor_stream(const Monitor& monitor,
                                                                                          DataCallback on_data,
                                                                                          ErrorCallback on_error) = 0;
};

// The backend in use: the PulseAudio one unless a test installed another
// (platform::Backends<Audio>).
Audio& current();

// A new PulseAudio backend with its own server connection (made on first
// use, at the address PULSE_SERVER names then, else the session's server).
std::unique_ptr<Audio> make_pulse();

}  // namespace platform::audio
