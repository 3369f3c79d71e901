// An audio device layer that tests script: input devices from a small JSON
// description, each fed from a WAV file, a sine, silence or zeros, in blocks
// of a chosen size, paced in real time or faster. Every running stream has a
// thread of its own (the "audio thread" of that stream), ended when the
// stream is released.
//
// Description:
//   {"default": "Built-in Microphone",        // name (or id) of the default input; absent/null: none
//    "devices": [
//      {"name": "Built-in Microphone",         // null: a name that cannot be read
//       "id": "builtin",                       // optional; defaults to the name (or "device-N")
//       "rate": 48000, "channels": 2,          // default: the WAV file's, else 48000 and 1
//       "format": "F32",                       // I8 I16 I32 I64 U8 U16 U32 U64 F32 F64; default F32
//       "block_frames": 512,                   // frames per block; default 512
//       "source": "zeros",                     // "zeros" (blocks of digital zero), "silence" (no
//                                              // block at all, a stalled device),
//                                              // {"sine": {"hz": 440, "amplitude": 0.5, "offset": 0}},
//                                              // {"wav": "/path/file.wav"}; default "zeros"
//       "frames": 48000,                       // frames delivered before the source runs dry;
//                                              // default: the WAV file's length, else no end
//       "pace": 1.0,                           // 1 real time, 2 twice as fast, 0 as fast as possible
//       "config_error": "...", "build_error": "...",   // the named step fails with this text
//       "play_error": "...", "pause_error": "..."}],
//    "monitor": {...}}                         // the default output's monitor, a device entry as
//                                              // above (delivered as F32 mono at its "rate");
//                                              // absent: no default output; "monitor_error":
//                                              // "..." makes default_monitor fail with the text
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.hpp"

namespace platform::audio {

class FakeStream;

class FakeAudio final : public Audio {
public:
    // Throws std::invalid_argument when the description cannot be read.
    explicit FakeAudio(std::string_view description = R"({"devices": []})");
    ~FakeAudio() override;

    std::expected<std::vector<Device>, std::string> input_devices() override;
    std::optional<Device> default_input_device() override;
    std::expected<StreamConfig, std::string> default_input_config(const Device& device) override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Device& device,
                                                                                const StreamConfig& config,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override;
    bool add_device_listener(std::function<void()> on_change) override;
    std::expected<Monitor, std::string> default_monitor() override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_monitor_stream(const Monitor& monitor,
                                                                                  DataCallback on_data,
                                                                                  ErrorCallback on_error) override;

    // Hot-plug: the devices become those of `description`; the listeners
    // hear of it (on this thread). Streams already running go on.
    void set_description(std::string_view description);
    // Listing the devices fails with `error` (none: works again).
    void fail_listing(std::optional<std::string> error);
    // Registering a listener fails from now on (or works again).
    void fail_listeners(bool fail);
    // The device is unplugged under its running streams: each is paused and
    // reports "device disconnected" to its error callback (on its own thread).
    void disconnect(std::string_view name);

    // Waits until every stream that was started has delivered all its frames
    // (a silent device counts as done at once); false after `timeout`.
    bool wait_drained(std::chrono::milliseconds timeout);
    // Streams built and not yet released; streams built in all.
    std::size_t open_streams() const;
    std::size_t built_streams() const;

    // Parsed device entry (public for the stream; tests have no use for it).
    struct Entry {
        std::optional<std::string> name;
        std::string id;
        StreamConfig config;
        std::size_t block_frames = 512;
        enum class Kind { zeros, silence, sine, wav } kind = Kind::zeros;
        double hz = 440, amplitude = 0.5, offset = 0;
        std::vector<float> wav;  // interleaved
        std::optional<std::size_t> frames;
        double pace = 1.0;
        std::optional<std::string> config_error, build_error, play_error, pause_error;
    };

private:
    friend class FakeStream;
    struct Description {
        std::optional<std::string> default_device;
        std::vector<Entry> devices;
        std::optional<Entry> monitor;
        std::optional<std::string> monitor_error;
    };
    static Description parse(std::string_view text);
    const Entry* find(const Device& device) const;  // under mu_
    void stream_changed();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    Description desc_;
    std::optional<std::string> listing_error_;
    bool fail_listeners_ = false;
    std::vector<std::function<void()>> listeners_;
    std::vector<FakeStream*> streams_;
    std::size_t built_ = 0;
};

}  // namespace platform::audio
