// Capture, speech detection and the device watcher against a real sound
// server: a private PulseAudio started by each test with its own runtime
// directory, a null sink, and microphones made with module-pipe-source, each
// fed from its FIFO by a writer paced in real time (the source delivers
// nothing while nothing writes). Speech comes from espeak-ng through sox.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.hpp"
#include "base/workers.hpp"
#include "dictation/capture.hpp"
#include "dictation/mic.hpp"
#include "dictation/vad.hpp"
#include "framework/headless/headless.hpp"
#include "platform/audio.hpp"
#include "platform/backends.hpp"
#include "platform/process.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace capture_pulse_test {

namespace fs = std::filesystem;
namespace process = platform::process;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

// Polls `done` (a condition another thread or process brings about).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A private PulseAudio server with a null sink; stopped when destroyed.
class PulseServer {
public:
    explicit PulseServer(const fs::path& dir) : runtime_(dir / "runtime"), socket_(runtime_ / "native") {
        fs::create_directories(runtime_);
        env_ = {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                "PULSE_RUNTIME_PATH=" + runtime_.string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
                "PULSE_SERVER=unix:" + socket_.string(),
                // Never a session bus of its own (it would try to start one).
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()};
        auto child = process::start(
            {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error",
             "--load=module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
             "--load=module-null-sink sink_name=null"},
            false, env_);
        if (!child) throw std::runtime_error(child.error());
        child_ = *child;
        if (!eventually([&] { return pactl({"info"}).has_value(); }, 10s))
            throw std::runtime_error("pulseaudio did not come up");
    }
    ~PulseServer() {
        process::signal(child_, SIGTERM);
        process::wait(child_);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string address() const { return "unix:" + socket_.string(); }
    const std::vector<std::string>& env() const { return env_; }

    std::expected<std::string, std::string> pactl(std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        auto r = process::run(args, {.deadline = 10s, .input = std::nullopt, .env = env_});
        if (!r) return std::unexpected(r.error());
        if (!r->success()) return std::unexpected(r->err);
        return r->out;
    }

    // A microphone fed from the FIFO `fifo`; returns the module index.
    std::string add_pipe_source(const fs::path& fifo, const std::string& name, const std::string& description,
                                const std::string& format, unsigned rate, unsigned channels) {
        auto index = pactl({"load-module", "module-pipe-source", "file=" + fifo.string(), "format=" + format,
                            "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                            "source_name=" + name, "source_properties=\"device.description='" + description + "'\""});
        if (!index) throw std::runtime_error("load-module: " + index.error());
        std::string i = *index;
        i.erase(std::remove(i.begin(), i.end(), '\n'), i.end());
        return i;
    }
    void unload(const std::string& index) { (void)pactl({"unload-module", index}); }

private:
    fs::path runtime_, socket_;
    std::vector<std::string> env_;
    process::Child child_;
};

// Writes 16-bit samples into a pipe source's FIFO in real time, 10 ms at a
// time: queued audio when there is some, else a faint noise floor (or
// digital zeros).
class PacedWriter {
public:
    PacedWriter(const fs::path& fifo, unsigned rate, unsigned channels, bool noise)
        : rate_(rate), channels_(channels), noise_(noise) {
        // Non-blocking: a source that is not recording reads nothing, and
        // what does not fit into the FIFO then is dropped, as a microphone's
        // sound is when nobody listens.
        fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open fifo failed");
        thread_ = std::thread([this] { run(); });
    }
    ~PacedWriter() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    void play(const std::vector<std::int16_t>& samples) {
        std::lock_guard lock(mu_);
        queue_.insert(queue_.end(), samples.begin(), samples.end());
    }
    bool wait_played(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return queue_.empty(); });
    }

private:
    void run() {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> faint(-30, 30);
        const std::size_t chunk = rate_ / 100 * channels_;
        std::vector<std::int16_t> out(chunk);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            {
                std::lock_guard lock(mu_);
                for (std::size_t i = 0; i < chunk; ++i) {
                    if (!queue_.empty()) {
                        out[i] = queue_.front();
                        queue_.pop_front();
                    } else {
                        out[i] = noise_ ? static_cast<std::int16_t>(faint(rng)) : 0;
                    }
                }
                if (queue_.empty()) cv_.notify_all();
            }
            const char* p = reinterpret_cast<const char*>(out.data());
            std::size_t left = out.size() * 2;
            while (left > 0 && !stop_) {
                const ssize_t n = ::write(fd_, p, left);
                if (n < 0 && errno == EAGAIN) {
                    // Keep whole samples: finish a sample cut in half.
                    if (left % 2 == 0) break;
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                if (n <= 0) return;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    unsigned rate_, channels_;
    bool noise_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::int16_t> queue_;
    std::thread thread_;
};

std::vector<std::int16_t> read_raw(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

class CapturePulseGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        server_ = std::make_unique<PulseServer>(dir_.path());
        env_server_.emplace("PULSE_SERVER", server_->address());
        backend_ = platform::audio::make_pulse();
        use_.emplace(*backend_);
    }
    void TearDown() override {
        writers_.clear();
        use_.reset();
        backend_.reset();
        server_.reset();
    }

    // A microphone at `rate` x `channels`, its writer running.
    PacedWriter& microphone(const std::string& name, const std::string& description, unsigned rate, unsigned channels,
                            bool noise = true, const std::string& format = "s16le") {
        const fs::path fifo = dir_ / (name + ".fifo");
        modules_.push_back(server_->add_pipe_source(fifo, name, description, format, rate, channels));
        writers_.push_back(std::make_unique<PacedWriter>(fifo, rate, channels, noise));
        return *writers_.back();
    }

    // espeak-ng speech converted by sox to raw 16-bit samples.
    std::vector<std::int16_t> speech(unsigned rate, unsigned channels) {
        const fs::path wav = dir_ / "speech.wav";
        if (!fs::exists(wav)) {
            auto r = process::run(
                {"espeak-ng", "-w", wav.string(), "Please send the quarterly report to the whole team by Friday"},
                {.deadline = 30s, .input = std::nullopt, .env = {}});
            EXPECT_TRUE(r && r->success());
        }
        const fs::path raw = dir_ / ("speech-" + std::to_string(rate) + "-" + std::to_string(channels) + ".raw");
        auto r = process::run({"sox", wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-r",
                               std::to_string(rate), "-c", std::to_string(channels), raw.string()},
                              {.deadline = 30s, .input = std::nullopt, .env = {}});
        EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error());
        return read_raw(raw);
    }

    static std::size_t buffered(const capture::Capture& c) {
        std::lock_guard lock(c.buffer->mutex);
        return c.buffer->samples.size();
    }

    test_support::TempDir dir_{"pulse"};
    ScopedEnv home_{"HOME", dir_.string()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv runtime_{"PULSE_RUNTIME_PATH", (dir_ / "runtime").string()};
    std::unique_ptr<PulseServer> server_;
    std::optional<ScopedEnv> env_server_;
    std::unique_ptr<platform::audio::Audio> backend_;
    std::optional<platform::Backends<platform::audio::Audio>::Use> use_;
    std::vector<std::string> modules_;
    std::vector<std::unique_ptr<PacedWriter>> writers_;
};

TEST_F(CapturePulseGuiTest, SpeechIsCapturedAndJudgedAsSpeech) {
    struct Case {
        unsigned rate, channels;
    };
    for (const Case c : {Case{16000, 1}, Case{44100, 1}, Case{48000, 2}}) {
        const std::string desc = "Mic " + std::to_string(c.rate) + "x" + std::to_string(c.channels);
        PacedWriter& writer = microphone("mic" + std::to_string(c.rate), desc, c.rate, c.channels);
        const auto words = speech(c.rate, c.channels);

        auto devices = backend_->input_devices();
        ASSERT_TRUE(devices) << devices.error();
        auto named = std::find_if(devices->begin(), devices->end(), [&](auto& d) { return d.name == desc; });
        ASSERT_NE(named, devices->end()) << desc;
        auto config = backend_->default_input_config(*named);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(*config, (platform::audio::StreamConfig{c.rate, static_cast<std::uint16_t>(c.channels),
                                                          platform::audio::SampleFormat::I16}));

        diag::Capture log;
        std::atomic<std::size_t> live{0};
        auto take = capture::start_with_sink(" " + desc + " ", [&](std::span<const float> s) { live += s.size(); });
        ASSERT_TRUE(take) << take.error();
        EXPECT_EQ(log.out_lines(), std::vector<std::string>{"[capture] input device: '" + desc + "' (user-selected)"});
        EXPECT_EQ(take->sample_rate, c.rate);
        EXPECT_EQ(take->channels, c.channels);

        // Some noise floor, the speech, and a little more noise after it.
        ASSERT_TRUE(eventually([&] { return buffered(*take) >= c.rate / 4 * c.channels; })) << desc;
        const std::size_t before = buffered(*take);
        writer.play(words);
        ASSERT_TRUE(writer.wait_played(30s));
        const std::size_t target = before + words.size() + c.rate / 2 * c.channels;
        ASSERT_TRUE(eventually([&] { return buffered(*take) >= target; })) << desc;
        EXPECT_TRUE(take->signal->heard);
        EXPECT_GT(take->signal->callbacks.load(), 10u);

        const std::size_t frames = buffered(*take) / c.channels;
        const auto samples = capture::Capture::finish(std::move(*take));
        const double seconds = double(samples.size()) / 16000;
        EXPECT_NEAR(double(samples.size()), double(frames) * 16000 / c.rate, 16000 * 0.1) << desc;
        EXPECT_NEAR(double(live.load()), double(samples.size()), 16000 * 0.1) << desc << ": the sink saw the take live";

        const vad::Stats raw = vad::analyze(samples);
        const auto trimmed = trim_silence(samples, raw.noise);
        const vad::Stats stats = vad::analyze(trimmed);
        // The speech gate of the dictation pipeline.
        EXPECT_GE(trimmed.size(), 4000u) << desc;
        EXPECT_GE(stats.voiced_ms, 120u) << desc;
        EXPECT_GT(stats.peak, 0.015f) << desc;
        EXPECT_TRUE(stats.cv > 0.35f || stats.ratio > 6.0f) << desc << " cv " << stats.cv << " ratio " << stats.ratio;
        // Sane figures for 3.5 s of speech over a faint floor.
        EXPECT_GT(stats.voiced_ms, 1500u) << desc;
        EXPECT_LT(stats.voiced_ms, seconds * 1000) << desc;
        EXPECT_LT(raw.noise, 0.01f) << desc;
        EXPECT_GT(raw.ratio, 10.0f) << desc;
        EXPECT_LT(stats.peak, 1.0f) << desc;
        EXPECT_LE(trimmed.size(), samples.size()) << desc;
    }
}

TEST_F(CapturePulseGuiTest, SilentSourceGivesTheDeadMicrophoneCounts) {
    microphone("silent", "Silent Mic", 16000, 1, /*noise=*/false);
    diag::Capture log;
    auto take = capture::start_with_sink(std::nullopt, {});
    ASSERT_TRUE(take) << take.error();
    EXPECT_EQ(log.out_lines(), std::vector<std::string>{"[capture] input device: 'Silent Mic' (system default)"});
    ASSERT_TRUE(eventually([&] { return take->signal->callbacks.load() >= 25; }));
    EXPECT_FALSE(take->signal->heard);
    const auto streak = take->signal->silent_streak.load();
    const auto callbacks = take->signal->callbacks.load();
    EXPECT_GE(streak + 2, callbacks) << "every callback was silent";
    EXPECT_GE(streak, 25u);
    const auto samples = capture::Capture::finish(std::move(*take));
    EXPECT_FALSE(samples.empty());
    for (float x : samples) ASSERT_EQ(x, 0.0f);
}

TEST_F(CapturePulseGuiTest, IntegerSourceIsRefusedWithItsFormat) {
    microphone("wide", "Wide Mic", 48000, 2, true, "s32le");
    diag::Capture quiet;
    auto take = capture::start_with_sink("Wide Mic", {});
    ASSERT_FALSE(take);
    EXPECT_EQ(take.error(), "unsupported sample format: I32");
}

TEST_F(CapturePulseGuiTest, PluggedSourceIsAnnouncedUnlessDeclined) {
    ScopedEnv xdg("XDG_DATA_HOME", (dir_ / "data").string());
    auto app = std::make_unique<framework::testing::HeadlessApp>();
    app->app().add_page_listener("main", "mic:available");
    {
        std::lock_guard lock(mic::KNOWN_INPUTS.mutex);
        mic::KNOWN_INPUTS.names.reset();
    }
    settings::Settings prefs;
    prefs.audio.ignored_devices = {"Declined Mic"};
    ASSERT_TRUE(settings::save(app->app().data_dir(), prefs));

    microphone("builtin", "Built-in Mic", 16000, 1);
    ASSERT_TRUE(server_->pactl({"set-default-source", "builtin"}));
    {
        diag::Capture log;
        mic::start_watching(app->app());
        EXPECT_EQ(log.all_lines(), (std::vector<std::string>{
                                       "out: [mic] baseline: 1 input(s), using 'Built-in Mic'",
                                       "out: [mic] CoreAudio hot-plug listener active (no polling)",
                                   }));
    }
    auto announced = [&] {
        app->wait_idle();
        return app->window("main").payloads("mic:available");
    };

    microphone("usb", "USB Mic", 48000, 2);
    ASSERT_TRUE(eventually([&] { return !announced().empty(); }));
    auto events = announced();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "USB Mic");
    EXPECT_EQ(events[0]["current"], "Built-in Mic");
    std::vector<std::string> listed;
    for (auto& d : events[0]["devices"]) listed.push_back(d["name"]);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Built-in Mic", "USB Mic"}));

    // A declined device is taken into the list without a word.
    microphone("declined", "Declined Mic", 16000, 1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mic::KNOWN_INPUTS.mutex);
        auto& n = mic::KNOWN_INPUTS.names;
        return n && std::find(n->begin(), n->end(), "Declined Mic") != n->end();
    }));
    microphone("third", "Third Mic", 16000, 1);
    ASSERT_TRUE(eventually([&] { return announced().size() == 2; }));
    events = announced();
    EXPECT_EQ(events[1]["name"], "Third Mic");

    // The system default again: the next take says so.
    {
        diag::Capture log;
        ASSERT_TRUE(mic::set_input_device(app->app(), ""));
        const auto input = settings::load(app->app().data_dir()).audio.input_device;
        auto take = capture::start_with_sink(input, {});
        ASSERT_TRUE(take) << take.error();
        capture::Capture::finish(std::move(*take));
        auto lines = log.out_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[mic] input set to system default");
        EXPECT_EQ(lines[1].rfind("[capture] input device: '", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find("' (system default)"), std::string::npos) << lines[1];
    }
    app.reset();
    workers::wait_all();
}

}  // namespace capture_pulse_test
