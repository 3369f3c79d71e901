#include "dictation/capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"

namespace capture_test {

using nlohmann::json;
using platform::audio::Audio;
using platform::audio::FakeAudio;
using Use = platform::Backends<Audio>::Use;

constexpr auto DRAIN = std::chrono::seconds(20);

// A description with one device (fed as fast as it can).
std::string one_device(json device, bool is_default = true) {
    device.emplace("pace", 0);
    json d{{"devices", json::array({device})}};
    if (is_default) d["default"] = device["name"];
    return d.dump();
}

// A whole take from `fake`'s default device, every frame delivered.
std::vector<float> record(FakeAudio& fake, capture::Sink sink = {}) {
    auto cap = capture::start_with_sink(std::nullopt, std::move(sink));
    EXPECT_TRUE(cap) << (cap ? "" : cap.error());
    if (!cap) return {};
    EXPECT_TRUE(fake.wait_drained(DRAIN));
    return capture::Capture::finish(std::move(*cap));
}

double rms(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / x.size());
}

TEST(CaptureTest, FinishedLengthFollowsTheDeviceRate) {
    struct Case {
        unsigned rate;
        unsigned channels;
        std::size_t frames;
        std::size_t expected;
    };
    const Case cases[] = {
        {48000, 2, 48000, 16000},
        {48000, 2, 48001, 16000},
        {48000, 2, 47999, 15999},
        {48000, 1, 100000, 33333},
        {44100, 1, 44100, std::size_t(std::floor(44100 / 2.75625))},
        {44100, 2, 10000, 3628},  // 10000 / 2.75625 = 3628.1
        {44100, 1, 1, 0},
        {16000, 1, 12345, 12345},
        {8000, 1, 8000, 16000},  // upwards, no filter
    };
    for (const auto& c : cases) {
        FakeAudio fake(one_device({{"name", "Mic"},
                                   {"rate", c.rate},
                                   {"channels", c.channels},
                                   {"frames", c.frames},
                                   {"source", {{"sine", {{"hz", 300}, {"amplitude", 0.2}}}}}}));
        Use use(fake);
        diag::Capture quiet;
        EXPECT_EQ(record(fake).size(), c.expected) << c.rate << " Hz x" << c.channels << ", " << c.frames << " frames";
    }
}

TEST(CaptureTest, SinkGetsEveryThirdSampleAcrossBlockBoundaries) {
    // 48 kHz mono in 512-frame blocks: chunks of 171 or 170 samples whose
    // total is exactly ceil(frames / 3), each the device sample at 3i.
    const std::size_t blocks = 50, frames = 512 * blocks;
    FakeAudio fake(one_device({{"name", "Mic"},
                               {"rate", 48000},
                               {"channels", 1},
                               {"block_frames", 512},
                               {"frames", frames},
                               {"source", {{"sine", {{"hz", 97}, {"amplitude", 0.5}}}}}}));
    Use use(fake);
    diag::Capture quiet;
    std::mutex mu;
    std::vector<std::size_t> sizes;
    std::vector<float> all;
    record(fake, [&](std::span<const float> chunk) {
        std::lock_guard lock(mu);
        sizes.push_back(chunk.size());
        all.insert(all.end(), chunk.begin(), chunk.end());
    });
    ASSERT_EQ(sizes.size(), blocks);
    for (std::size_t s : sizes) EXPECT_TRUE(s == 171 || s == 170) << s;
    EXPECT_EQ(all.size(), (frames + 2) / 3);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const float want = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 97 * double(3 * i) / 48000));
        ASSERT_NEAR(all[i], want, 1e-6) << "sample " << i;
    }
}

TEST(CaptureTest, SinkMixesStereoAndFollowsTheCarriedPositionAt44k) {
    // 44.1 kHz stereo: the chunks together hold one sample per position
    // i * 2.75625 below the frame count, none lost at block boundaries.
    // The last block is cut short where no position falls near it.
    const std::size_t frames = 441 * 40 + 100;
    FakeAudio fake(one_device({{"name", "Mic"},
                               {"rate", 44100},
                               {"channels", 2},
                               {"block_frames", 441},
                               {"frames", frames},
                               {"source", {{"sine", {{"hz", 50}, {"amplitude", 0.3}, {"offset", 0.1}}}}}}));
    Use use(fake);
    diag::Capture quiet;
    std::size_t total = 0;
    std::vector<std::size_t> sizes;
    record(fake, [&](std::span<const float> chunk) {
        total += chunk.size();
        sizes.push_back(chunk.size());
    });
    std::size_t expected = 0;
    for (double p = 0; p < double(frames); p += 44100.0 / 16000.0) ++expected;
    EXPECT_EQ(total, expected);
    ASSERT_EQ(sizes.size(), 41u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_TRUE(sizes[i] == 160 || sizes[i] == 161) << sizes[i];
}

TEST(CaptureTest, ConstantTakeLosesItsOffsetAndIsNotAmplified) {
    for (unsigned rate : {16000u, 48000u}) {
        FakeAudio fake(one_device({{"name", "Mic"},
                                   {"rate", rate},
                                   {"channels", 2},
                                   {"frames", rate},
                                   {"source", {{"sine", {{"amplitude", 0}, {"offset", 0.25}}}}}}));
        Use use(fake);
        diag::Capture quiet;
        const auto out = record(fake);
        ASSERT_EQ(out.size(), 16000u) << rate;
        // The filters start from zero state, so the first samples of a 48 kHz
        // take ring (DC removal runs before them); the rest sits at zero.
        for (std::size_t i = rate == 16000 ? 0 : 200; i < out.size(); ++i)
            ASSERT_NEAR(out[i], 0.0f, 1e-3) << rate << " Hz, sample " << i;
    }
}

TEST(CaptureTest, LevelNormalisation) {
    // 16 kHz mono goes straight to the level step (no filter, no resampling).
    auto sine = [](double amplitude, std::size_t n) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = float(amplitude * std::sin(2 * std::numbers::pi * 400 * i / 16000.0));
        return x;
    };
    struct Case {
        const char* name;
        double amplitude;
        double gain;  // expected factor
    };
    const Case cases[] = {
        {"rms 0.116 stays (gain 1.034 is within 5%)", 0.116 * std::sqrt(2.0), 1.0},
        {"rms 0.06 is doubled", 0.06 * std::sqrt(2.0), 2.0},
        {"rms 0.2 is lowered", 0.2 * std::sqrt(2.0), 0.6},
        {"rms 0.006 gets the cap of 15", 0.006 * std::sqrt(2.0), 15.0},
        {"rms 0.00005 is left alone", 0.00005 * std::sqrt(2.0), 1.0},
    };
    for (const auto& c : cases) {
        const auto in = sine(c.amplitude, 16000);
        const auto out = capture::clean_take(in, 16000, 1);
        ASSERT_EQ(out.size(), in.size()) << c.name;
        for (std::size_t i = 0; i < in.size(); i += 37)
            ASSERT_NEAR(out[i], in[i] * c.gain, 1e-4 * std::max(1.0, c.gain)) << c.name << " at " << i;
    }
    // Amplified samples are clamped to ±1.
    auto spiky = sine(0.006 * std::sqrt(2.0), 16000);
    spiky[100] = 0.1f;
    spiky[200] = -0.1f;
    const auto out = capture::clean_take(spiky, 16000, 1);
    EXPECT_FLOAT_EQ(out[100], 1.0f);
    EXPECT_FLOAT_EQ(out[200], -1.0f);
    EXPECT_NEAR(out[1], spiky[1] * 15, 1e-4);
}

TEST(CaptureTest, MixDownMeansEachGroupTrailingOneToo) {
    // Five samples of a stereo take: (0.2, 0.4), (0.6, 0.8), (0.9) → 0.3, 0.7, 0.9,
    // then minus their mean; rms 0.245 → gain 0.49.
    const auto out = capture::clean_take({0.2f, 0.4f, 0.6f, 0.8f, 0.9f}, 16000, 2);
    ASSERT_EQ(out.size(), 3u);
    const float mean = (0.3f + 0.7f + 0.9f) / 3;
    const std::vector<float> centred{0.3f - mean, 0.7f - mean, 0.9f - mean};
    const float gain = 0.12f / float(rms(centred));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], centred[i] * gain, 1e-5);
    EXPECT_TRUE(capture::clean_take({}, 48000, 2).empty());
}

TEST(CaptureTest, LowpassPassesSpeechAndStopsHighTones) {
    auto tone = [](double hz, unsigned rate) {
        std::vector<float> x(rate);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * std::numbers::pi * hz * i / rate));
        return x;
    };
    auto tail_rms = [](const std::vector<float>& x) {
        return rms(std::vector<float>(x.begin() + x.size() / 2, x.end()));
    };
    const auto low = capture::biquad_lowpass(tone(1000, 48000), 48000);
    const auto corner = capture::biquad_lowpass(tone(7200, 48000), 48000);
    const auto high = capture::biquad_lowpass(tone(20000, 48000), 48000);
    EXPECT_NEAR(tail_rms(low), std::sqrt(0.5), 0.02);
    EXPECT_NEAR(tail_rms(corner), std::sqrt(0.5) / std::sqrt(2.0), 0.02) << "-3 dB at the corner (Q = 1/sqrt 2)";
    EXPECT_LT(tail_rms(high), 0.05);
    EXPECT_EQ(low.size(), 48000u);
    // The first output is b0 * x[0]: the state starts at zero.
    const std::vector<float> impulse{1, 0, 0};
    const auto y = capture::biquad_lowpass(impulse, 48000);
    const float w0 = 2 * std::numbers::pi_v<float> * 7200 / 48000;
    const float a0 = 1 + std::sin(w0) / std::sqrt(2.0f);
    EXPECT_FLOAT_EQ(y[0], (1 - std::cos(w0)) / 2 / a0);
}

// ---------------------------------------------------------------- devices

json dev(std::optional<std::string> name) {
    json d{{"rate", 16000}, {"frames", 16}, {"pace", 0}};
    d["name"] = name ? json(*name) : json(nullptr);
    if (name) d["id"] = "id:" + *name;
    return d;
}

TEST(CaptureTest, DeviceChoiceAndItsLogLines) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> devices;
        std::optional<std::string> default_device;
        std::optional<std::string> preferred;
        std::string chosen;  // device id, or "error: ..."
        std::vector<std::string> lines;
    };
    const std::vector<std::optional<std::string>> usual{"Built-in", "USB Mic", "CorvoLinSystemAudio"};
    const Case cases[] = {
        {"preferred, trimmed",
         usual,
         "Built-in",
         "  USB Mic\t",
         "id:USB Mic",
         {"out: [capture] input device: 'USB Mic' (user-selected)"}},
        {"preferred but gone",
         usual,
         "Built-in",
         " Headset ",
         "id:Built-in",
         {"err: [capture] selected input 'Headset' not connected — using system default",
          "out: [capture] input device: 'Built-in' (system default)"}},
        {"preferred is our own device",
         usual,
         "Built-in",
         "CorvoLinSystemAudio",
         "id:Built-in",
         {"err: [capture] selected input 'CorvoLinSystemAudio' not connected — using system default",
          "out: [capture] input device: 'Built-in' (system default)"}},
        {"names compare exactly",
         usual,
         "Built-in",
         "usb mic",
         "id:Built-in",
         {"err: [capture] selected input 'usb mic' not connected — using system default",
          "out: [capture] input device: 'Built-in' (system default)"}},
        {"blank preference",
         usual,
         "Built-in",
         " \t",
         "id:Built-in",
         {"out: [capture] input device: 'Built-in' (system default)"}},
        {"no preference",
         usual,
         "USB Mic",
         std::nullopt,
         "id:USB Mic",
         {"out: [capture] input device: 'USB Mic' (system default)"}},
        {"default is ours: first real input",
         {"Tap CorvonoteAudioCapture", std::nullopt, "", "CorvoLinSystemAudio 2", "Real Mic", "Other"},
         "Tap CorvonoteAudioCapture",
         std::nullopt,
         "id:Real Mic",
         {"err: [capture] system default is our own virtual device 'Tap CorvonoteAudioCapture' — skipping it",
          "out: [capture] input device: 'Real Mic' (first real input)"}},
        {"default is ours and nothing else is real",
         {"CorvoLinSystemAudio", std::nullopt, ""},
         "CorvoLinSystemAudio",
         std::nullopt,
         "error: no real input device available",
         {"err: [capture] system default is our own virtual device 'CorvoLinSystemAudio' — skipping it"}},
        {"no default", usual, std::nullopt, std::nullopt, "error: no default input device", {}},
        {"own-device names are case-sensitive",
         {"corvolinsystemaudio"},
         "corvolinsystemaudio",
         std::nullopt,
         "id:corvolinsystemaudio",
         {"out: [capture] input device: 'corvolinsystemaudio' (system default)"}},
    };
    for (const auto& c : cases) {
        json d{{"devices", json::array()}};
        for (const auto& n : c.devices) d["devices"].push_back(dev(n));
        if (c.default_device) d["default"] = *c.default_device;
        FakeAudio fake(d.dump());
        Use use(fake);
        diag::Capture log;
        auto got = capture::resolve_device(c.preferred);
        EXPECT_EQ(got ? got->id : "error: " + got.error(), c.chosen) << c.what;
        EXPECT_EQ(log.all_lines(), c.lines) << c.what;
    }
}

TEST(CaptureTest, DefaultWithUnreadableNameIsUsedAsQuestionMark) {
    FakeAudio fake(R"({"default": "hidden", "devices": [{"id": "hidden", "name": null}]})");
    Use use(fake);
    diag::Capture log;
    auto got = capture::resolve_device(std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, "hidden");
    EXPECT_EQ(log.all_lines(), std::vector<std::string>{"out: [capture] input device: '?' (system default)"});
}

TEST(CaptureTest, StartErrorsDropTheSinkAndLeaveNothingRunning) {
    struct Case {
        const char* what;
        std::string description;
        std::string error;
    };
    auto with = [](json fields) {
        json d = dev("Mic");
        d.update(fields);
        return one_device(d);
    };
    const Case cases[] = {
        {"no default", R"({"devices": [{"name": "Mic"}]})", "no default input device"},
        {"only our own device",
         R"({"default": "CorvoLinSystemAudio", "devices": [{"name": "CorvoLinSystemAudio"}, {"name": null}]})",
         "no real input device available"},
        {"config", with({{"config_error", "device busy"}}), "default input config: device busy"},
        {"I32", with({{"format", "I32"}}), "unsupported sample format: I32"},
        {"F64", with({{"format", "F64"}}), "unsupported sample format: F64"},
        {"U8", with({{"format", "U8"}}), "unsupported sample format: U8"},
        {"build", with({{"build_error", "no access"}}), "build input stream: no access"},
        {"play", with({{"play_error", "refused"}}), "stream play: refused"},
    };
    for (const auto& c : cases) {
        FakeAudio fake(c.description);
        Use use(fake);
        diag::Capture quiet;
        auto token = std::make_shared<int>(0);
        auto take = capture::start_with_sink(std::nullopt, [token](std::span<const float>) {});
        ASSERT_FALSE(take) << c.what;
        EXPECT_EQ(take.error(), c.error) << c.what;
        auto live = capture::stream(std::nullopt, [token](std::span<const float>) {});
        ASSERT_FALSE(live) << c.what;
        EXPECT_EQ(live.error(), c.error) << c.what << " (live stream)";
        EXPECT_EQ(token.use_count(), 1) << c.what << ": the sink and the consumer are dropped";
        EXPECT_EQ(fake.open_streams(), 0u) << c.what;
    }
}

TEST(CaptureTest, FormatsConvertToTheSameTake) {
    // A 16 kHz mono sine delivered as I16, U16 and F32 finishes to the same samples.
    std::vector<std::vector<float>> takes;
    for (const char* format : {"F32", "I16", "U16"}) {
        FakeAudio fake(one_device({{"name", "Mic"},
                                   {"rate", 16000},
                                   {"format", format},
                                   {"frames", 3200},
                                   {"source", {{"sine", {{"hz", 250}, {"amplitude", 0.5}}}}}}));
        Use use(fake);
        diag::Capture quiet;
        takes.push_back(record(fake));
        ASSERT_EQ(takes.back().size(), 3200u) << format;
    }
    for (std::size_t i = 0; i < 3200; ++i) {
        ASSERT_NEAR(takes[1][i], takes[0][i], 1e-4) << "I16 at " << i;
        ASSERT_NEAR(takes[2][i], takes[0][i], 1e-4) << "U16 at " << i;
    }
}

TEST(CaptureTest, FinishReleasesTheMicAndReportsAFailedPause) {
    FakeAudio fake(one_device({{"name", "Mic"}, {"rate", 16000}, {"frames", 320}, {"pause_error", "stuck"}}));
    Use use(fake);
    diag::Capture log;
    auto cap = capture::start_with_sink(std::nullopt, {});
    ASSERT_TRUE(cap);
    ASSERT_TRUE(fake.wait_drained(DRAIN));
    EXPECT_EQ(capture::Capture::finish(std::move(*cap)).size(), 320u);
    EXPECT_EQ(log.all_lines(), (std::vector<std::string>{
                                   "out: [capture] input device: 'Mic' (system default)",
                                   "err: [capture] stream pause failed: stuck — dropping anyway",
                                   "out: [capture] mic released",
                               }));
    EXPECT_EQ(fake.open_streams(), 0u);
}

TEST(CaptureTest, DroppedTakeStopsTheStream) {
    FakeAudio fake(one_device({{"name", "Mic"}, {"rate", 16000}}));  // never runs dry
    Use use(fake);
    diag::Capture log;
    {
        auto cap = capture::start_with_sink(std::nullopt, {});
        ASSERT_TRUE(cap);
        EXPECT_EQ(fake.open_streams(), 1u);
    }
    EXPECT_EQ(fake.open_streams(), 0u);
    EXPECT_EQ(log.all_lines(), std::vector<std::string>{"out: [capture] input device: 'Mic' (system default)"});
}

TEST(CaptureTest, UnpluggedDeviceIsReportedAndTheTakeKeepsWhatItHas) {
    FakeAudio fake(one_device({{"name", "Mic"}, {"rate", 16000}, {"frames", 1600}, {"block_frames", 160}}));
    Use use(fake);
    diag::Capture log;
    auto cap = capture::start_with_sink(std::nullopt, {});
    ASSERT_TRUE(cap);
    ASSERT_TRUE(fake.wait_drained(DRAIN));
    fake.disconnect("Mic");
    // The error arrives on the stream's own thread; releasing the stream
    // waits for that thread.
    auto out = capture::Capture::finish(std::move(*cap));
    EXPECT_EQ(out.size(), 1600u);
    auto lines = log.all_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "err: [capture] stream error: device disconnected"), lines.end())
        << testing::PrintToString(lines);
}

TEST(CaptureTest, SignalCountersAndTheDeadMicVerdict) {
    struct Case {
        const char* what;
        json source;
        bool heard;
        bool streak_is_all;  // every callback was silent
    };
    const Case cases[] = {
        {"muted device", "zeros", false, true},
        {"tone", {{"sine", {{"hz", 200}, {"amplitude", 0.1}}}}, true, false},
        {"signal just above the floor", {{"sine", {{"amplitude", 0}, {"offset", 2e-6}}}}, true, false},
        {"signal at the floor", {{"sine", {{"amplitude", 0}, {"offset", 1e-7}}}}, false, true},
    };
    for (const auto& c : cases) {
        FakeAudio fake(one_device(
            {{"name", "Mic"}, {"rate", 16000}, {"frames", 160 * 30}, {"block_frames", 160}, {"source", c.source}}));
        Use use(fake);
        diag::Capture quiet;
        auto cap = capture::start_with_sink(std::nullopt, {});
        ASSERT_TRUE(cap);
        ASSERT_TRUE(fake.wait_drained(DRAIN));
        const auto& s = *cap->signal;
        EXPECT_EQ(s.callbacks.load(), 30u) << c.what;
        EXPECT_EQ(s.heard.load(), c.heard) << c.what;
        EXPECT_EQ(s.silent_streak.load(), c.streak_is_all ? 30u : 0u) << c.what;
        capture::Capture::finish(std::move(*cap));
    }

    struct Verdict {
        std::uint64_t callbacks, streak;
        bool heard;
        std::optional<capture::DeadMic> dead;
    };
    const Verdict verdicts[] = {
        {749, 749, false, std::nullopt}, {750, 750, false, capture::DeadMic::FromTheStart},
        {5000, 249, true, std::nullopt}, {5000, 250, true, capture::DeadMic::WentSilent},
        {100, 0, true, std::nullopt},
    };
    for (const auto& v : verdicts) {
        capture::Signal s;
        s.callbacks = v.callbacks;
        s.silent_streak = v.streak;
        s.heard = v.heard;
        EXPECT_EQ(capture::dead_mic(s), v.dead) << v.callbacks << "/" << v.streak << "/" << v.heard;
    }
    EXPECT_EQ(capture::to_text(capture::DeadMic::FromTheStart), "FromTheStart");
    EXPECT_EQ(capture::to_text(capture::DeadMic::WentSilent), "WentSilent");
}

TEST(CaptureTest, LiveStreamHandsOnMonoChunksAndSaysSo) {
    FakeAudio fake(one_device({{"name", "Mic"},
                               {"rate", 48000},
                               {"channels", 2},
                               {"format", "I16"},
                               {"frames", 4800},
                               {"block_frames", 480},
                               {"source", {{"sine", {{"amplitude", 0}, {"offset", 0.5}}}}}}));
    Use use(fake);
    diag::Capture log;
    std::vector<float> got;
    {
        auto live =
            capture::stream(std::nullopt, [&](std::span<const float> c) { got.insert(got.end(), c.begin(), c.end()); });
        ASSERT_TRUE(live);
        ASSERT_TRUE(fake.wait_drained(DRAIN));
    }
    EXPECT_EQ(fake.open_streams(), 0u);
    ASSERT_EQ(got.size(), 1600u);
    // No DC removal, no level correction on the live path.
    for (float x : got) ASSERT_NEAR(x, 0.5f, 1e-4);
    EXPECT_EQ(log.all_lines(), (std::vector<std::string>{
                                   "out: [capture] input device: 'Mic' (system default)",
                                   "out: [capture] live stream open: 48000 Hz x2 → 16 kHz mono",
                               }));
}

TEST(CaptureTest, TakeOfAWavFile) {
    // A WAV file of 0.5 s at 22050 Hz, 16-bit stereo, as a device.
    const std::string path = ::testing::TempDir() + "capture_test.wav";
    {
        const std::uint32_t rate = 22050, frames = 11025;
        std::string data;
        for (std::uint32_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                const auto v = std::int16_t(8000 * std::sin(2 * std::numbers::pi * 300 * i / rate));
                data.append(reinterpret_cast<const char*>(&v), 2);
            }
        auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
        std::string wav = "RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(rate) +
                          u32(rate * 4) + u16(4) + u16(16) + "data" + u32(data.size()) + data;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(wav.data(), 1, wav.size(), f);
        std::fclose(f);
    }
    FakeAudio fake(one_device({{"name", "File"}, {"source", {{"wav", path}}}}));
    Use use(fake);
    diag::Capture quiet;
    const auto out = record(fake);
    EXPECT_EQ(out.size(), std::size_t(std::floor(11025 / (22050 / 16000.0))));
    EXPECT_NEAR(rms(out), 0.12, 0.01) << "normalised";
    std::remove(path.c_str());
}

}  // namespace capture_test
