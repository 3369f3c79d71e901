#include "platform/fake/audio_fake.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace platform::audio {

namespace {

using Json = nlohmann::json;

struct Wav {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;
};

template <typename T>
T read_le(const std::string& b, std::size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

// PCM (8, 16, 24, 32 bit) and 32/64-bit float WAV files.
Wav read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot open " + path);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        throw std::invalid_argument(path + ": not a WAV file");
    std::uint16_t tag = 0, bits = 0;
    Wav w;
    bool have_fmt = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::size_t size = read_le<std::uint32_t>(b, at + 4);
        const std::size_t body = at + 8;
        const std::size_t len = std::min(size, b.size() - body);
        if (id == "fmt " && len >= 16) {
            tag = read_le<std::uint16_t>(b, body);
            w.channels = read_le<std::uint16_t>(b, body + 2);
            w.rate = read_le<std::uint32_t>(b, body + 4);
            bits = read_le<std::uint16_t>(b, body + 14);
            if (tag == 0xFFFE && len >= 26) tag = read_le<std::uint16_t>(b, body + 24);
            have_fmt = true;
        } else if (id == "data" && have_fmt) {
            const std::size_t bytes = bits / 8;
            if (bytes == 0 || w.channels == 0) throw std::invalid_argument(path + ": bad format");
            for (std::size_t p = body; p + bytes <= body + len; p += bytes) {
                float x = 0;
                if (tag == 3 && bits == 32)
                    x = read_le<float>(b, p);
                else if (tag == 3 && bits == 64)
                    x = static_cast<float>(read_le<double>(b, p));
                else if (tag == 1 && bits == 8)
                    x = (static_cast<unsigned char>(b[p]) - 128) / 128.0f;
                else if (tag == 1 && bits == 16)
                    x = read_le<std::int16_t>(b, p) / 32768.0f;
                else if (tag == 1 && bits == 24) {
                    std::int32_t v = static_cast<unsigned char>(b[p]) | static_cast<unsigned char>(b[p + 1]) << 8 |
                                     static_cast<unsigned char>(b[p + 2]) << 16;
                    if (v & 0x800000) v -= 0x1000000;
                    x = static_cast<float>(v / 8388608.0);
                } else if (tag == 1 && bits == 32)
                    x = static_cast<float>(read_le<std::int32_t>(b, p) / 2147483648.0);
                else
                    throw std::invalid_argument(path + ": unsupported WAV encoding");
                w.samples.push_back(x);
            }
            return w;
        }
        at = body + size + (size & 1);
    }
    throw std::invalid_argument(path + ": no audio data");
}

template <typename T>
void put(std::byte* out, T v) {
    std::memcpy(out, &v, sizeof(T));
}

// One float sample in the device's format.
void encode(float x, SampleFormat f, std::byte* out) {
    const double c = std::clamp(static_cast<double>(x), -1.0, 1.0);
    switch (f) {
        case SampleFormat::I8: put(out, static_cast<std::int8_t>(std::lround(c * 127))); break;
        case SampleFormat::I16: put(out, static_cast<std::int16_t>(std::lround(c * 32767))); break;
        case SampleFormat::I32: put(out, static_cast<std::int32_t>(std::llround(c * 2147483647.0))); break;
        case SampleFormat::I64: put(out, static_cast<std::int64_t>(std::llround(c * 9.2e18))); break;
        case SampleFormat::U8:
            put(out, static_cast<std::uint8_t>(std::clamp(std::lround(c * 128 + 128), 0L, 255L)));
            break;
        case SampleFormat::U16:
            put(out, static_cast<std::uint16_t>(std::clamp(std::lround(c * 32768 + 32768), 0L, 65535L)));
            break;
        case SampleFormat::U32:
            put(out, static_cast<std::uint32_t>(std::llround(c * 2147483647.0 + 2147483648.0)));
            break;
        case SampleFormat::U64: put(out, static_cast<std::uint64_t>((c + 1.0) * 9.2e18)); break;
        case SampleFormat::F32: put(out, x); break;
        case SampleFormat::F64: put(out, static_cast<double>(x)); break;
    }
}

}  // namespace

// ------------------------------------------------------------ streams

class FakeStream final : public InputStream {
public:
    FakeStream(FakeAudio& owner, FakeAudio::Entry entry, StreamConfig config, DataCallback on_data,
               ErrorCallback on_error)
        : owner_(owner),
          entry_(std::move(entry)),
          config_(config),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {
        {
            std::lock_guard lock(owner_.mu_);
            owner_.streams_.push_back(this);
            ++owner_.built_;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~FakeStream() override {
        {
            std::lock_guard lock(m_);
            released_ = true;
        }
        cv_.notify_all();
        thread_.join();
        {
            std::lock_guard lock(owner_.mu_);
            std::erase(owner_.streams_, this);
        }
        owner_.stream_changed();
    }

    std::expected<void, std::string> play() override {
        if (entry_.play_error) return std::unexpected(*entry_.play_error);
        {
            std::lock_guard lock(m_);
            playing_ = true;
        }
        started_ = true;
        cv_.notify_all();
        return {};
    }
    std::expected<void, std::string> pause() override {
        if (entry_.pause_error) return std::unexpected(*entry_.pause_error);
        std::lock_guard lock(m_);
        playing_ = false;
        return {};
    }

    void disconnect() {
        {
            std::lock_guard lock(m_);
            playing_ = false;
            disconnected_ = true;
        }
        cv_.notify_all();
    }
    const FakeAudio::Entry& entry() const { return entry_; }
    bool drained() const { return !started_ || done_; }

private:
    void run() {
        const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
        const std::size_t bytes_per = sample_bytes(config_.format);
        const std::size_t block = std::max<std::size_t>(entry_.block_frames, 1);
        std::vector<std::byte> bytes(block * channels * bytes_per);
        std::optional<std::size_t> limit = entry_.frames;
        if (!limit && entry_.kind == FakeAudio::Entry::Kind::wav)
            limit = entry_.wav.size() / std::max<std::size_t>(entry_.config.channels, 1);
        std::size_t pos = 0;
        bool was_playing = false;
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return released_ || (playing_ && !done_) || (disconnected_ && !reported_); });
            if (disconnected_ && !reported_) {
                reported_ = true;
                lk.unlock();
                if (on_error_) on_error_("device disconnected");
                lk.lock();
                continue;
            }
            if (released_) return;
            if (!was_playing) next = std::chrono::steady_clock::now();
            was_playing = true;
            std::size_t n = block;
            if (limit) n = std::min(n, *limit - std::min(*limit, pos));
            if (entry_.kind == FakeAudio::Entry::Kind::silence || n == 0) {
                finish(lk);
                continue;
            }
            lk.unlock();
            fill(bytes, pos, n, channels, bytes_per);
            on_data_(std::span<const std::byte>(bytes.data(), n * channels * bytes_per));
            pos += n;
            lk.lock();
            if (entry_.pace > 0) {
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(n) / config_.sample_rate / entry_.pace));
                cv_.wait_until(lk, next, [&] { return released_ || !playing_; });
            }
            if (!playing_) was_playing = false;
        }
    }

    void finish(std::unique_lock<std::mutex>& lk) {
        done_ = true;
        lk.unlock();
        owner_.stream_changed();
        lk.lock();
    }

    void fill(std::vector<std::byte>& bytes, std::size_t pos, std::size_t n, std::size_t channels,
              std::size_t bytes_per) const {
        const std::size_t wav_channels = std::max<std::size_t>(entry_.config.channels, 1);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                float x = 0;
                switch (entry_.kind) {
                    case FakeAudio::Entry::Kind::sine:
                        x = static_cast<float>(entry_.offset +
                                               entry_.amplitude *
                                                   std::sin(2 * std::numbers::pi * entry_.hz *
                                                            static_cast<double>(pos + i) / config_.sample_rate));
                        break;
                    case FakeAudio::Entry::Kind::wav: {
                        const std::size_t at = (pos + i) * wav_channels + c % wav_channels;
                        x = at < entry_.wav.size() ? entry_.wav[at] : 0.0f;
                        break;
                    }
                    default: break;
                }
                encode(x, config_.format, bytes.data() + (i * channels + c) * bytes_per);
            }
        }
    }

    FakeAudio& owner_;
    const FakeAudio::Entry entry_;
    const StreamConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::mutex m_;
    std::condition_variable cv_;
    bool playing_ = false, released_ = false, disconnected_ = false, reported_ = false;
    std::atomic<bool> started_{false}, done_{false};
    std::thread thread_;
};

// ------------------------------------------------------------ devices

FakeAudio::FakeAudio(std::string_view description) : desc_(parse(description)) {}

FakeAudio::~FakeAudio() = default;

FakeAudio::Description FakeAudio::parse(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("audio description: ") + e.what());
    }
    Description d;
    if (j.contains("default") && j["default"].is_string()) d.default_device = j["default"].get<std::string>();
    std::size_t index = 0;
    auto entry_of = [](const Json& dev, std::size_t n) {
        Entry e;
        if (dev.contains("name") && dev["name"].is_string()) e.name = dev["name"].get<std::string>();
        e.id = dev.value("id", e.name.value_or("device-" + std::to_string(n)));
        const Json source = dev.value("source", Json("zeros"));
        std::optional<Wav> wav;
        if (source.is_string()) {
            const auto kind = source.get<std::string>();
            if (kind == "zeros")
                e.kind = Entry::Kind::zeros;
            else if (kind == "silence")
                e.kind = Entry::Kind::silence;
            else
                throw std::invalid_argument("audio description: unknown source " + kind);
        } else if (source.contains("sine")) {
            e.kind = Entry::Kind::sine;
            const Json& s = source["sine"];
            e.hz = s.value("hz", 440.0);
            e.amplitude = s.value("amplitude", 0.5);
            e.offset = s.value("offset", 0.0);
        } else if (source.contains("wav")) {
            e.kind = Entry::Kind::wav;
            wav = read_wav(source["wav"].get<std::string>());
        } else {
            throw std::invalid_argument("audio description: unknown source " + source.dump());
        }
        e.config.sample_rate = dev.value("rate", wav ? wav->rate : 48000u);
        e.config.channels = dev.value("channels", static_cast<std::uint16_t>(wav ? wav->channels : 1));
        const auto format = dev.value("format", std::string("F32"));
        const auto parsed = format_from_name(format);
        if (!parsed) throw std::invalid_argument("audio description: unknown format " + format);
        e.config.format = *parsed;
        if (wav) {
            if (wav->channels != e.config.channels)
                throw std::invalid_argument("audio description: the WAV file's channels differ from the device's");
            e.wav = std::move(wav->samples);
        }
        e.block_frames = dev.value("block_frames", std::size_t{512});
        if (dev.contains("frames")) e.frames = dev["frames"].get<std::size_t>();
        e.pace = dev.value("pace", 1.0);
        for (auto [key, slot] : {std::pair{"config_error", &e.config_error}, std::pair{"build_error", &e.build_error},
                                 std::pair{"play_error", &e.play_error}, std::pair{"pause_error", &e.pause_error}})
            if (dev.contains(key)) *slot = dev[key].get<std::string>();
        return e;
    };
    for (const auto& dev : j.value("devices", Json::array())) d.devices.push_back(entry_of(dev, index++));
    if (j.contains("monitor") && j["monitor"].is_object()) d.monitor = entry_of(j["monitor"], index);
    if (j.contains("monitor_error")) d.monitor_error = j["monitor_error"].get<std::string>();
    return d;
}

const FakeAudio::Entry* FakeAudio::find(const Device& device) const {
    for (const auto& e : desc_.devices)
        if (e.id == device.id) return &e;
    return nullptr;
}

std::expected<std::vector<Device>, std::string> FakeAudio::input_devices() {
    std::lock_guard lock(mu_);
    if (listing_error_) return std::unexpected(*listing_error_);
    std::vector<Device> out;
    for (const auto& e : desc_.devices) out.push_back(Device{e.id, e.name});
    return out;
}

std::optional<Device> FakeAudio::default_input_device() {
    std::lock_guard lock(mu_);
    if (!desc_.default_device) return std::nullopt;
    for (const auto& e : desc_.devices)
        if (e.name == desc_.default_device || e.id == *desc_.default_device) return Device{e.id, e.name};
    return std::nullopt;
}

std::expected<StreamConfig, std::string> FakeAudio::default_input_config(const Device& device) {
    std::lock_guard lock(mu_);
    const Entry* e = find(device);
    if (!e) return std::unexpected("device not available");
    if (e->config_error) return std::unexpected(*e->config_error);
    return e->config;
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeAudio::build_input_stream(const Device& device,
                                                                                       const StreamConfig& config,
                                                                                       DataCallback on_data,
                                                                                       ErrorCallback on_error) {
    Entry entry;
    {
        std::lock_guard lock(mu_);
        const Entry* e = find(device);
        if (!e) return std::unexpected("device not available");
        if (e->build_error) return std::unexpected(*e->build_error);
        entry = *e;
    }
    return std::make_unique<FakeStream>(*this, std::move(entry), config, std::move(on_data), std::move(on_error));
}

std::expected<Monitor, std::string> FakeAudio::default_monitor() {
    std::lock_guard lock(mu_);
    if (desc_.monitor_error) return std::unexpected(*desc_.monitor_error);
    if (!desc_.monitor) return std::unexpected(std::string("no default output"));
    return Monitor{Device{desc_.monitor->id, desc_.monitor->name}, desc_.monitor->config.sample_rate};
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeAudio::build_monitor_stream(const Monitor& monitor,
                                                                                         DataCallback on_data,
                                                                                         ErrorCallback on_error) {
    Entry entry;
    {
        std::lock_guard lock(mu_);
        if (!desc_.monitor || desc_.monitor->id != monitor.device.id) return std::unexpected("device not available");
        if (desc_.monitor->build_error) return std::unexpected(*desc_.monitor->build_error);
        entry = *desc_.monitor;
    }
    entry.config.channels = 1;
    entry.config.format = SampleFormat::F32;
    StreamConfig config = entry.config;
    return std::make_unique<FakeStream>(*this, std::move(entry), config, std::move(on_data), std::move(on_error));
}

bool FakeAudio::add_device_listener(std::function<void()> on_change) {
    std::lock_guard lock(mu_);
    if (fail_listeners_) return false;
    listeners_.push_back(std::move(on_change));
    return true;
}

void FakeAudio::set_description(std::string_view description) {
    Description d = parse(description);
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mu_);
        desc_ = std::move(d);
        listeners = listeners_;
    }
    for (auto& l : listeners) l();
}

void FakeAudio::fail_listing(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    listing_error_ = std::move(error);
}

void FakeAudio::fail_listeners(bool fail) {
    std::lock_guard lock(mu_);
    fail_listeners_ = fail;
}

void FakeAudio::disconnect(std::string_view name) {
    std::lock_guard lock(mu_);
    for (FakeStream* s : streams_)
        if (s->entry().name == name || s->entry().id == name) s->disconnect();
}

bool FakeAudio::wait_drained(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::all_of(streams_.begin(), streams_.end(), [](FakeStream* s) { return s->drained(); });
    });
}

std::size_t FakeAudio::open_streams() const {
    std::lock_guard lock(mu_);
    return streams_.size();
}

std::size_t FakeAudio::built_streams() const {
    std::lock_guard lock(mu_);
    return built_;
}

void FakeAudio::stream_changed() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
}

}  // namespace platform::audio
