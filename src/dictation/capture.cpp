#include "dictation/capture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "base/diag.hpp"
#include "base/text_util.hpp"

namespace capture {

namespace audio = platform::audio;

namespace {

constexpr float PEAK_FLOOR = 1e-6f;

bool supported(audio::SampleFormat f) {
    return f == audio::SampleFormat::I16 || f == audio::SampleFormat::U16 || f == audio::SampleFormat::F32;
}

// The block's samples as floats, into `out` (cleared, capacity kept).
void convert(std::span<const std::byte> block, audio::SampleFormat format, std::vector<float>& out) {
    out.clear();
    const std::byte* p = block.data();
    switch (format) {
        case audio::SampleFormat::I16:
            for (std::size_t i = 0; i + 2 <= block.size(); i += 2) {
                std::int16_t v;
                std::memcpy(&v, p + i, 2);
                out.push_back(static_cast<float>(v) / 32768.0f);
            }
            break;
        case audio::SampleFormat::U16:
            for (std::size_t i = 0; i + 2 <= block.size(); i += 2) {
                std::uint16_t v;
                std::memcpy(&v, p + i, 2);
                out.push_back((static_cast<float>(v) - 32768.0f) / 32768.0f);
            }
            break;
        case audio::SampleFormat::F32:
            out.resize(block.size() / 4);
            if (!out.empty()) std::memcpy(out.data(), p, out.size() * 4);
            break;
        default: break;
    }
}

// Each frame becomes the mean of its channels (one channel: unchanged).
void mix_to_mono(const std::vector<float>& in, std::uint16_t channels, std::vector<float>& out) {
    out.clear();
    if (channels <= 1) {
        out.insert(out.end(), in.begin(), in.end());
        return;
    }
    const std::size_t frames = in.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += in[f * channels + c];
        out.push_back(sum / static_cast<float>(channels));
    }
}

// Linear interpolation to 16 kHz whose position carries from block to
// block; never reaches across a block boundary.
struct CarriedResampler {
    double step = 1.0;
    double pos = 0.0;
    void run(const std::vector<float>& x, std::vector<float>& out) {
        out.clear();
        const std::size_t m = x.size();
        while (pos < static_cast<double>(m)) {
            const auto k = static_cast<std::size_t>(std::floor(pos));
            const float a = x[k];
            const float b = k + 1 < m ? x[k + 1] : a;
            out.push_back(a + (b - a) * static_cast<float>(pos - static_cast<double>(k)));
            pos += step;
        }
        pos -= static_cast<double>(m);
    }
};

constexpr std::size_t SCRATCH = 16384;

// What the stream calls for every block of a take. Everything it touches in
// the steady state was allocated up front or grows only by appending.
struct TakeCallback {
    audio::SampleFormat format;
    std::uint16_t channels;
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<Signal> signal;
    Sink sink;
    CarriedResampler resampler;
    std::vector<float> converted, mono, chunk;

    void operator()(std::span<const std::byte> block) {
        convert(block, format, converted);
        signal->callbacks.fetch_add(1, std::memory_order_relaxed);
        if (!converted.empty() && signal->first_block_ns.load(std::memory_order_relaxed) == 0)
            signal->first_block_ns.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                         std::memory_order_relaxed);
        float peak = 0;
        for (float x : converted) peak = std::max(peak, std::fabs(x));
        if (!converted.empty() && peak > PEAK_FLOOR) {
            signal->heard.store(true, std::memory_order_relaxed);
            signal->silent_streak.store(0, std::memory_order_relaxed);
        } else {
            signal->silent_streak.fetch_add(1, std::memory_order_relaxed);
        }
        {
            std::lock_guard lock(buffer->mutex);
            buffer->samples.insert(buffer->samples.end(), converted.begin(), converted.end());
        }
        if (!sink) return;
        mix_to_mono(converted, channels, mono);
        resampler.run(mono, chunk);
        if (!chunk.empty()) sink(std::span<const float>(chunk));
    }
};

// What the stream calls for every block of a live stream.
struct LiveCallback {
    audio::SampleFormat format;
    std::uint16_t channels;
    Sink consumer;
    CarriedResampler resampler;
    std::vector<float> converted, mono, chunk;

    void operator()(std::span<const std::byte> block) {
        convert(block, format, converted);
        mix_to_mono(converted, channels, mono);
        resampler.run(mono, chunk);
        if (!chunk.empty()) consumer(std::span<const float>(chunk));
    }
};

void reserve_scratch(std::vector<float>& a, std::vector<float>& b, std::vector<float>& c) {
    a.reserve(SCRATCH);
    b.reserve(SCRATCH);
    c.reserve(SCRATCH);
}

void on_stream_error(const std::string& e) { diag::err("[capture] stream error: " + e); }

// The device and its configuration for either kind of capture.
struct Opened {
    audio::Device device;
    audio::StreamConfig config;
};

std::expected<Opened, std::string> choose(const std::optional<std::string>& preferred) {
    auto device = resolve_device(preferred);
    if (!device) return std::unexpected(device.error());
    auto config = audio::current().default_input_config(*device);
    if (!config) return std::unexpected("default input config: " + config.error());
    return Opened{std::move(*device), *config};
}

std::string unsupported(audio::SampleFormat f) {
    return "unsupported sample format: " + std::string(audio::format_name(f));
}

}  // namespace

std::string_view to_text(DeadMic reason) { return reason == DeadMic::FromTheStart ? "FromTheStart" : "WentSilent"; }

std::optional<DeadMic> dead_mic(const Signal& signal) {
    const bool heard = signal.heard.load(std::memory_order_relaxed);
    if (!heard && signal.callbacks.load(std::memory_order_relaxed) >= 750) return DeadMic::FromTheStart;
    if (heard && signal.silent_streak.load(std::memory_order_relaxed) >= 250) return DeadMic::WentSilent;
    return std::nullopt;
}

bool is_own_virtual(std::string_view name) {
    return name.find("CorvoLinSystemAudio") != std::string_view::npos ||
           name.find("CorvonoteAudioCapture") != std::string_view::npos;
}

std::expected<audio::Device, std::string> resolve_device(const std::optional<std::string>& preferred) {
    audio::Audio& backend = audio::current();
    if (preferred) {
        const std::string wanted(text_util::trim_white_space(*preferred));
        if (!wanted.empty()) {
            if (!is_own_virtual(wanted)) {
                auto devices = backend.input_devices();
                if (devices)
                    for (auto& d : *devices)
                        if (d.name && *d.name == wanted) {
                            diag::out("[capture] input device: '" + wanted + "' (user-selected)");
                            return std::move(d);
                        }
            }
            diag::err("[capture] selected input '" + wanted + "' not connected — using system default");
        }
    }
    auto def = backend.default_input_device();
    if (!def) return std::unexpected("no default input device");
    const std::string name = def->name.value_or("?");
    if (!is_own_virtual(name)) {
        diag::out("[capture] input device: '" + name + "' (system default)");
        return std::move(*def);
    }
    diag::err("[capture] system default is our own virtual device '" + name + "' — skipping it");
    if (auto devices = backend.input_devices())
        for (auto& d : *devices)
            if (d.name && !d.name->empty() && !is_own_virtual(*d.name)) {
                diag::out("[capture] input device: '" + *d.name + "' (first real input)");
                return std::move(d);
            }
    return std::unexpected("no real input device available");
}

Capture::Capture(std::unique_ptr<audio::InputStream> stream, std::shared_ptr<Buffer> buffer,
                 std::shared_ptr<Signal> signal, std::uint32_t sample_rate, std::uint16_t channels)
    : stream(std::move(stream)),
      buffer(std::move(buffer)),
      signal(std::move(signal)),
      sample_rate(sample_rate),
      channels(channels) {}

Capture::~Capture() {
    if (!stream) return;
    (void)stream->pause();
    stream.reset();
}

std::expected<Capture, std::string> start_with_sink(const std::optional<std::string>& preferred, Sink sink) {
    auto opened = choose(preferred);
    if (!opened) return std::unexpected(opened.error());
    const audio::StreamConfig config = opened->config;
    auto buffer = std::make_shared<Buffer>();
    buffer->samples.reserve(config.sample_rate);
    auto signal = std::make_shared<Signal>();
    const double step = static_cast<double>(config.sample_rate) / 16000.0;
    if (!supported(config.format)) return std::unexpected(unsupported(config.format));

    TakeCallback callback{config.format, config.channels, buffer, signal, std::move(sink), {step, 0.0}, {}, {}, {}};
    reserve_scratch(callback.converted, callback.mono, callback.chunk);
    auto stream = audio::current().build_input_stream(opened->device, config, std::move(callback), on_stream_error);
    if (!stream) return std::unexpected("build input stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) return std::unexpected("stream play: " + played.error());
    return Capture(std::move(*stream), std::move(buffer), std::move(signal), config.sample_rate, config.channels);
}

std::expected<Stream, std::string> stream(const std::optional<std::string>& preferred, Sink consumer) {
    auto opened = choose(preferred);
    if (!opened) return std::unexpected(opened.error());
    const audio::StreamConfig config = opened->config;
    if (!supported(config.format)) return std::unexpected(unsupported(config.format));
    const double step = static_cast<double>(config.sample_rate) / 16000.0;
    LiveCallback callback{config.format, config.channels, std::move(consumer), {step, 0.0}, {}, {}, {}};
    reserve_scratch(callback.converted, callback.mono, callback.chunk);
    auto built = audio::current().build_input_stream(opened->device, config, std::move(callback), on_stream_error);
    if (!built) return std::unexpected("build input stream: " + built.error());
    if (auto played = (*built)->play(); !played) return std::unexpected("stream play: " + played.error());
    diag::out("[capture] live stream open: " + std::to_string(config.sample_rate) + " Hz x" +
              std::to_string(config.channels) + " → 16 kHz mono");
    return Stream{std::move(*built)};
}

std::vector<float> Capture::finish(Capture capture) {
    if (capture.stream) {
        if (auto paused = capture.stream->pause(); !paused)
            diag::err("[capture] stream pause failed: " + paused.error() + " — dropping anyway");
        capture.stream.reset();
        diag::out("[capture] mic released");
    }
    std::vector<float> samples;
    if (capture.buffer) {
        std::lock_guard lock(capture.buffer->mutex);
        samples = capture.buffer->samples;
    }
    return clean_take(std::move(samples), capture.sample_rate, capture.channels);
}

std::vector<float> biquad_lowpass(std::span<const float> samples, std::uint32_t sample_rate) {
    const float fs = static_cast<float>(sample_rate);
    const float w0 = 2.0f * std::numbers::pi_v<float> * 7200.0f / fs;
    const float cw = std::cos(w0);
    const float alpha = std::sin(w0) / std::sqrt(2.0f);
    const float a0 = 1.0f + alpha;
    const float b0 = (1.0f - cw) / 2.0f / a0;
    const float b1 = (1.0f - cw) / a0;
    const float b2 = b0;
    const float a1 = -2.0f * cw / a0;
    const float a2 = (1.0f - alpha) / a0;
    std::vector<float> y(samples.size());
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const float x0 = samples[n];
        const float y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        y[n] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
    return y;
}

std::vector<float> clean_take(std::vector<float> interleaved, std::uint32_t sample_rate, std::uint16_t channels) {
    // Mix-down: each group of `channels` samples becomes its mean (a trailing
    // incomplete group the mean of what it has).
    std::vector<float> mono;
    if (channels < 2) {
        mono = std::move(interleaved);
    } else {
        mono.reserve(interleaved.size() / channels + 1);
        for (std::size_t at = 0; at < interleaved.size(); at += channels) {
            const std::size_t end = std::min(interleaved.size(), at + channels);
            float sum = 0;
            for (std::size_t i = at; i < end; ++i) sum += interleaved[i];
            mono.push_back(sum / static_cast<float>(end - at));
        }
    }
    if (mono.empty()) return {};

    // DC removal.
    double total = 0;
    for (float x : mono) total += x;
    const float mean = static_cast<float>(total / static_cast<double>(mono.size()));
    for (float& x : mono) x -= mean;

    // Anti-alias filter: two identical passes in cascade.
    if (sample_rate > 16000) mono = biquad_lowpass(biquad_lowpass(mono, sample_rate), sample_rate);

    // Resampling to 16 kHz (upwards too, without filtering).
    std::vector<float> out;
    if (sample_rate == 16000) {
        out = std::move(mono);
    } else {
        const double step = static_cast<double>(sample_rate) / 16000.0;
        const std::size_t n = mono.size();
        const auto len = static_cast<std::size_t>(std::floor(static_cast<double>(n) / step));
        out.resize(len);
        for (std::size_t i = 0; i < len; ++i) {
            const double p = static_cast<double>(i) * step;
            const auto k = static_cast<std::size_t>(std::floor(p));
            const float a = mono[k];
            const float b = mono[std::min(k + 1, n - 1)];
            const float f = static_cast<float>(p - static_cast<double>(k));
            out[i] = (1.0f - f) * a + f * b;
        }
    }
    if (out.empty()) return out;

    // Level normalisation towards an rms of 0.12, at most 15 times.
    double squares = 0;
    for (float x : out) squares += static_cast<double>(x) * x;
    const float rms = static_cast<float>(std::sqrt(squares / static_cast<double>(out.size())));
    if (rms < 1e-4f) return out;
    const float gain = std::min(0.12f / rms, 15.0f);
    if (std::fabs(gain - 1.0f) < 0.05f) return out;
    for (float& x : out) x = std::clamp(x * gain, -1.0f, 1.0f);
    return out;
}

}  // namespace capture
