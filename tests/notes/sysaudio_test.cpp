#include "notes/sysaudio.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "notes/voice_cleaner.hpp"
#include "platform/audio.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "platform/pulse_server.hpp"
#include "support/test_support.hpp"

namespace sysaudio_test {

using namespace std::chrono_literals;
namespace sa = notes::sysaudio;
using platform::audio::Audio;
using AudioUse = platform::Backends<Audio>::Use;

template <class T>
std::vector<std::byte> bytes_of(std::vector<T> v) {
    std::vector<std::byte> out(v.size() * sizeof(T));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

std::vector<float> drain(sa::Ring& ring) {
    std::vector<float> out(64);
    out.resize(ring.pop(out));
    return out;
}

TEST(NotesSysaudio, CallbackReadsEachFormatAndDropsWhatDoesNotFit) {
    struct Case {
        const char* name;
        int kind;
        std::vector<std::byte> data;
        std::vector<float> expected;
    };
    auto partial = bytes_of(std::vector<float>{0.25f, -0.5f});
    partial.push_back(std::byte{1});
    std::vector<Case> cases{
        {"float32, trailing partial sample ignored", 1, partial, {0.25f, -0.5f}},
        {"float64 narrowed", 2, bytes_of(std::vector<double>{0.125, -1.0}), {0.125f, -1.0f}},
        {"int16 over 32767", 3, bytes_of(std::vector<std::int16_t>{32767, -32767}), {1.0f, -1.0f}},
        {"int32 times 2^-31", 4, bytes_of(std::vector<std::int32_t>{1 << 30}), {0.5f}},
        {"larger kinds read as int32", 7, bytes_of(std::vector<std::int32_t>{-(1 << 30)}), {-0.5f}},
        {"unusable format delivers nothing", 0, bytes_of(std::vector<float>{1.0f}), {}},
    };
    for (const auto& c : cases) {
        sa::Ring ring(16);
        sa::io_proc(c.kind, c.data, ring);
        EXPECT_EQ(drain(ring), c.expected) << c.name;
    }
    sa::Ring small(3);
    sa::io_proc(1, bytes_of(std::vector<float>{1, 2, 3, 4, 5}), small);
    EXPECT_EQ(drain(small), (std::vector<float>{1, 2, 3}));  // the newest dropped
}

TEST(NotesSysaudio, ResamplerPositionsCarryOverAndStayInTheChunk) {
    std::vector<float> ramp(4096);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    std::vector<float> out;
    sa::Resampler r48(48000);
    r48.run(ramp, out);
    ASSERT_EQ(out.size(), 1366u);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(out.back(), 4095.0f);
    EXPECT_EQ(r48.position(), 2.0);
    r48.run(ramp, out);
    EXPECT_EQ(out.front(), 2.0f);

    sa::Resampler r16(16000);
    r16.run(std::vector<float>{0.1f, 0.2f, 0.3f}, out);
    EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    sa::Resampler r28(28000);  // step 1.75: positions 0, 1.75, 3.5
    r28.run(std::vector<float>{0, 4, 8, 12}, out);
    EXPECT_EQ(out, (std::vector<float>{0, 7, 12}));  // 3.5 gives the last sample unchanged
}

// The drain sleeps between blocks; a block that arrives while it is on its
// way to sleep must still wake it, and so must the end of the capture.
TEST(NotesSysaudio, TheDrainWakesForEveryBlockAndForTheEnd) {
    sa::Ring ring(sa::RING_SAMPLES);
    sa::Running running;
    std::atomic<std::size_t> taken{0};
    std::thread drain([&] {
        std::vector<float> chunk(sa::CHUNK_SAMPLES);
        while (running.on.load()) {
            std::size_t n = ring.pop(chunk);
            if (n == 0) running.await(ring);
            taken += n;
        }
    });
    // One block at a time, each taken before the next comes, so that the
    // drain is about to sleep (or asleep) whenever a block arrives: a missed
    // ring would leave the block in the ring.
    bool all_taken = true;
    for (std::size_t block = 1; block <= 5000 && all_taken; ++block) {
        for (int i = 0; i < 4; ++i) ring.push(0.5f);
        running.bell.ring();
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (taken.load() < block * 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        all_taken = taken.load() == block * 4;
    }
    EXPECT_TRUE(all_taken) << "a block stayed in the ring: " << taken.load() << " samples taken";
    // Now surely asleep with nothing to take: the end still wakes it.
    std::this_thread::sleep_for(20ms);
    running.stop();
    drain.join();
}

TEST(NotesSysaudio, SilenceWarnsOnceAfterEightSecondsAndSoundIsNotedOnce) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    diag::Capture lines;
    sa::SilenceWatch watch(clk::now());
    std::vector<float> silence(160, 0.00001f), sound(160, 0.01f);
    clock.advance(7999ms);
    watch.look(silence);
    EXPECT_TRUE(lines.err_lines().empty());
    clock.advance(1ms);
    watch.look(silence);
    watch.look(silence);
    ASSERT_EQ(lines.err_lines().size(), 1u);
    EXPECT_TRUE(lines.err_lines()[0].starts_with("[sysaudio] WARNING: the tap is running but every sample is silent."));
    watch.look(sound);
    watch.look(sound);
    EXPECT_EQ(lines.out_lines(), std::vector<std::string>{"[sysaudio] receiving audio"});
}

TEST(NotesSysaudio, WatchdogSpeaksOnlyOfBlocksThatWereAllSilent) {
    diag::Capture lines;
    notes::TapCounters tap;
    EXPECT_EQ(sa::tap_verdict(tap), "null");  // no block at all
    tap.frames = 40;
    auto payload = nlohmann::json::parse(sa::tap_verdict(tap));
    EXPECT_EQ(payload.value("ok", true), false);
    EXPECT_EQ(payload.value("silent", false), true);
    EXPECT_EQ(payload.value("permission", false), true);
    EXPECT_TRUE(payload.value("message", "").starts_with("No sound has come through the far-end channel yet."));
    EXPECT_EQ(
        lines.err_lines(),
        std::vector<std::string>{"[notes] far-end tap delivered 40 frames of pure silence (permission granted: true)"});
    tap.heard = true;
    EXPECT_EQ(sa::tap_verdict(tap), "null");
}

// Collects the 16 kHz blocks the handler gets.
struct Blocks {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::size_t> sizes;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<float> samples;
    sa::Handler handler() {
        return [this](std::span<const float> b) {
            {
                std::lock_guard lock(mu);
                sizes.push_back(b.size());
                arrivals.push_back(std::chrono::steady_clock::now());
                samples.insert(samples.end(), b.begin(), b.end());
            }
            cv.notify_all();
        };
    }
    bool wait_samples(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] { return samples.size() >= n; });
    }
};

TEST(NotesSysaudio, StartsOnTheFakeMonitorOrSaysWhyNot) {
    framework::testing::HeadlessApp h;
    {
        platform::audio::FakeAudio fake(R"({"devices": []})");
        AudioUse use(fake);
        EXPECT_FALSE(sa::imp::available());
        auto started = sa::imp::start(h.app(), [](std::span<const float>) {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "couldn't create the audio tap (no default output)");
    }
    {
        platform::audio::FakeAudio fake(
            R"({"devices": [], "monitor": {"name": "Monitor of Null Output", "rate": 48000, "block_frames": 480,
                "build_error": "busy"}})");
        AudioUse use(fake);
        EXPECT_TRUE(sa::imp::available());
        auto started = sa::imp::start(h.app(), [](std::span<const float>) {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "couldn't create the capture device: busy");
    }
    diag::Capture lines;
    platform::audio::FakeAudio fake(
        R"({"devices": [], "monitor": {"name": "Monitor of Null Output", "rate": 48000, "block_frames": 480,
            "source": {"sine": {"hz": 300, "amplitude": 0.5}}, "frames": 48000, "pace": 0}})");
    AudioUse use(fake);
    Blocks blocks;
    {
        auto started = sa::imp::start(h.app(), blocks.handler());
        ASSERT_TRUE(started) << started.error();
        EXPECT_TRUE(blocks.wait_samples(16000, 10s));
    }
    ASSERT_TRUE(workers::wait_all_for(10s));
    EXPECT_EQ(fake.open_streams(), 0u);
    auto out = lines.out_lines();
    EXPECT_EQ(out.front(), "[sysaudio] tap running at 48000 Hz → 16 kHz mono");
    EXPECT_EQ(out.back(), "[sysaudio] tap stopped");
    std::lock_guard lock(blocks.mu);
    EXPECT_EQ(blocks.samples.size(), 16000u);
    float peak = 0;
    for (float s : blocks.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

// A 16-bit mono WAV of a tone.
void write_tone(const std::filesystem::path& path, std::uint32_t rate, double seconds) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / rate));
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(data);
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(data));
}

TEST(NotesSysaudioPeerTest, PulseNullSinkMonitorArrivesInSmallBlocks) {
    xtest::PulseServer server(false);
    if (!server.running()) GTEST_SKIP() << "pulseaudio could not start";
    test_support::ScopedEnv pulse("PULSE_SERVER", "unix:" + server.socket());
    auto backend = platform::audio::make_pulse();
    AudioUse use(*backend);
    ASSERT_TRUE(sa::imp::available());
    framework::testing::HeadlessApp h;
    Blocks blocks;
    auto started = sa::imp::start(h.app(), blocks.handler());
    ASSERT_TRUE(started) << started.error();
    test_support::TempDir dir("sysaudio");
    write_tone(dir / "tone.wav", 48000, 1.0);
    auto played = platform::process::run({"paplay", "--server=unix:" + server.socket(), (dir / "tone.wav").string()},
                                         platform::process::Options::within(std::chrono::seconds(20)));
    ASSERT_TRUE(played && played->success());
    ASSERT_TRUE(blocks.wait_samples(8000, 10s));
    started->stop();
    ASSERT_TRUE(workers::wait_all_for(10s));
    std::lock_guard lock(blocks.mu);
    // Small fragments all along, not whole seconds at a time.
    ASSERT_GT(blocks.arrivals.size(), 10u);
    std::chrono::steady_clock::duration gap{};
    for (std::size_t i = 1; i < blocks.arrivals.size(); ++i)
        gap = std::max(gap, blocks.arrivals[i] - blocks.arrivals[i - 1]);
    EXPECT_LT(gap, 250ms);
    float peak = 0;
    for (float s : blocks.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.2f);
}

}  // namespace sysaudio_test
