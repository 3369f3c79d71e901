#include "notes/sysaudio.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <mutex>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/diag.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "notes/voice_cleaner.hpp"
#include "platform/audio.hpp"

namespace notes::sysaudio {

namespace audio = platform::audio;

namespace {
constexpr auto SILENCE_WARNING_AFTER = std::chrono::seconds(8);
constexpr auto WATCHDOG_AFTER = std::chrono::seconds(12);
constexpr float SOUND = 0.00001f;

template <class T>
T read_sample(const std::byte* p) {
    T v{};
    std::memcpy(&v, p, sizeof(T));
    return v;
}
}  // namespace

void Doorbell::ring() {
    // Both sides write their own word and then read the other's, all in one
    // total order: a waiter either sees this ring or is seen, and a waiter
    // that has not yet blocked finds the word changed and does not block.
    rings_.fetch_add(1);
    if (sleepers_.load() != 0)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&rings_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Doorbell::wait(std::uint32_t ticket) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    sleepers_.fetch_add(1);
    if (rings_.load() == ticket)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&rings_), FUTEX_WAIT_PRIVATE, ticket, nullptr, nullptr,
                  0);
    sleepers_.fetch_sub(1);
}

Ring::Ring(std::size_t capacity) : data_(capacity + 1) {}

bool Ring::push(float sample) {
    std::size_t head = head_.load(std::memory_order_relaxed);
    std::size_t next = head + 1 == data_.size() ? 0 : head + 1;
    if (next == tail_.load(std::memory_order_acquire)) return false;
    data_[head] = sample;
    head_.store(next, std::memory_order_release);
    return true;
}

std::size_t Ring::pop(std::span<float> out) {
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t head = head_.load(std::memory_order_acquire);
    std::size_t n = 0;
    while (n < out.size() && tail != head) {
        out[n++] = data_[tail];
        tail = tail + 1 == data_.size() ? 0 : tail + 1;
    }
    tail_.store(tail, std::memory_order_release);
    return n;
}

bool Ring::empty() const { return tail_.load(std::memory_order_relaxed) == head_.load(std::memory_order_acquire); }

void io_proc(int format_kind, std::span<const std::byte> data, Ring& ring) {
    if (format_kind <= 0 || data.empty()) return;
    const std::byte* p = data.data();
    auto each = [&](std::size_t width, auto convert) {
        for (std::size_t at = 0; at + width <= data.size(); at += width) ring.push(convert(p + at));
    };
    switch (format_kind) {
        case 1: each(4, [](const std::byte* b) { return read_sample<float>(b); }); break;
        case 2: each(8, [](const std::byte* b) { return static_cast<float>(read_sample<double>(b)); }); break;
        case 3:
            each(2, [](const std::byte* b) { return static_cast<float>(read_sample<std::int16_t>(b) / 32767.0); });
            break;
        default:
            each(4, [](const std::byte* b) { return static_cast<float>(read_sample<std::int32_t>(b) * 0x1p-31); });
            break;
    }
}

void Resampler::run(std::span<const float> chunk, std::vector<float>& out) {
    out.clear();
    const double n = static_cast<double>(chunk.size());
    if (chunk.empty()) return;
    while (pos_ < n) {
        auto i = static_cast<std::size_t>(pos_);
        float a = chunk[i];
        float b = i + 1 < chunk.size() ? chunk[i + 1] : a;
        out.push_back(a + (b - a) * static_cast<float>(pos_ - static_cast<double>(i)));
        pos_ += step_;
    }
    pos_ -= n;
}

void SilenceWatch::look(std::span<const float> block) {
    if (receiving_) return;
    for (float s : block)
        if (std::fabs(s) > SOUND) {
            diag::out("[sysaudio] receiving audio");
            receiving_ = true;
            return;
        }
    if (!warned_ && clk::now() - started_ >= SILENCE_WARNING_AFTER) {
        diag::err(
            "[sysaudio] WARNING: the tap is running but every sample is silent. macOS grants process taps through "
            "System Settings → Privacy & Security → Screen & System Audio Recording; without it the tap returns "
            "silence rather than an error. The far-end channel will be empty until it is granted.");
        warned_ = true;
    }
}

namespace imp {

bool available() { return audio::current().default_monitor().has_value(); }

namespace {

// What the drain thread owns: the stream (torn down by it), the ring and
// the handler.
struct Drain {
    std::unique_ptr<audio::InputStream> stream;
    std::shared_ptr<Ring> ring;
    std::uint32_t rate = 0;
    std::shared_ptr<Running> running;
    Handler handler;

    void run() {
        std::vector<float> chunk(CHUNK_SAMPLES);
        std::vector<float> out;
        out.reserve(1024);
        Resampler resampler(rate);
        SilenceWatch watch(clk::now());
        while (running->on.load()) {
            std::size_t n = ring->pop(chunk);
            if (n == 0) {
                // Nothing to take: wait for the next block or the end, rather
                // than looking again every few milliseconds.
                running->await(*ring);
                continue;
            }
            while (n < CHUNK_SAMPLES) {
                std::size_t more = ring->pop(std::span<float>(chunk).subspan(n));
                if (more == 0) break;
                n += more;
            }
            resampler.run(std::span<const float>(chunk).first(n), out);
            if (out.empty()) continue;
            watch.look(out);
            handler(out);
        }
        diag::out("[sysaudio] tap stopped");
        if (stream) (void)stream->pause();
        stream.reset();
    }
};

}  // namespace

std::expected<SystemAudio, std::string> start(framework::App& app, Handler handler) {
    auto& backend = audio::current();
    auto monitor = backend.default_monitor();
    if (!monitor) return std::unexpected("couldn't create the audio tap (" + monitor.error() + ")");
    if (monitor->sample_rate == 0)
        return std::unexpected(std::string("the tap reported no audio format: the output has no sample rate"));
    auto ring = std::make_shared<Ring>(RING_SAMPLES);
    auto running = std::make_shared<Running>();
    auto stream = backend.build_monitor_stream(
        *monitor,
        [ring, running](std::span<const std::byte> block) {
            io_proc(1, block, *ring);
            running->bell.ring();
        },
        [](const std::string&) {});
    if (!stream) return std::unexpected("couldn't create the capture device: " + stream.error());
    if (auto played = (*stream)->play(); !played)
        return std::unexpected("couldn't start system audio: " + played.error());
    diag::out("[sysaudio] tap running at " + std::to_string(monitor->sample_rate) + " Hz → 16 kHz mono");
    auto drain =
        std::make_shared<Drain>(Drain{std::move(*stream), ring, monitor->sample_rate, running, std::move(handler)});
    if (!lifeline::try_start(app, "sysaudio-drain",
                             [drain](const std::shared_ptr<lifeline::Lifeline>&) { drain->run(); }))
        return std::unexpected(std::string("couldn't start system audio: no thread for the drain"));
    return SystemAudio(running);
}

}  // namespace imp

std::string tap_verdict(const TapCounters& tap) {
    if (tap.heard.load() || tap.frames.load() == 0) return "null";
    // The sound server needs no permission to hear its own output: the
    // access counts as granted.
    const bool permission = true;
    diag::err("[notes] far-end tap delivered " + std::to_string(tap.frames.load()) +
              " frames of pure silence (permission granted: " + (permission ? "true" : "false") + ")");
    nlohmann::json payload = {
        {"message",
         permission ? "No sound has come through the far-end channel yet. If someone is speaking on the call, check "
                      "that the meeting audio is playing through this Mac's output device."
                    : "CorvoLin can't hear the other side: macOS hasn't granted Screen & System Audio Recording. "
                      "Recording still captures your microphone, but everyone else will be missing from the "
                      "transcript."},
        {"ok", false},
        {"permission", permission},
        {"silent", true}};
    return payload.dump();
}

void spawn_tap_watchdog(framework::App& app, std::shared_ptr<TapCounters> tap) {
    lifeline::start(app, "tap-watchdog", [tap](const std::shared_ptr<lifeline::Lifeline>& line) {
        auto wake = line->interrupt();
        if (!clk::sleep_for(WATCHDOG_AFTER, *wake) && !line->alive()) return;
        std::string verdict = tap_verdict(*tap);
        if (verdict == "null") return;
        line->with([&](framework::App& a) { a.emit_text("notes:sysaudio", verdict); });
    });
}

}  // namespace notes::sysaudio
