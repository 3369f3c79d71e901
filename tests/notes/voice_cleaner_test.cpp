#include "notes/voice_cleaner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/clk.hpp"

namespace voice_cleaner_test {

using namespace std::chrono_literals;

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return out;
}

TEST(NotesChannels, Pcm16ClampsTruncatesAndZeroesNaN) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    auto bytes = notes::to_pcm16(std::vector<float>{1.5f, -1.5f, 0.5f, nan, 1.0f, -1.0f, -0.00001f});
    EXPECT_EQ(samples_of(bytes), (std::vector<std::int16_t>{32767, -32767, 16383, 0, 32767, -32767, 0}));
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x7F);  // little-endian
}

TEST(NotesChannels, CleanerRemovesDcAndSettlesOnSilence) {
    notes::VoiceCleaner dc;
    float last = 1;
    for (int i = 0; i < 16000; ++i) last = dc.step(0.5f);
    EXPECT_LT(std::fabs(last), 1e-4f);

    // On digital silence the envelope stays 0, the floor decays and the gain
    // moves a quarter of the way toward 0.18 with every sample.
    notes::VoiceCleaner quiet;
    float gain = quiet.gain(), floor = quiet.noise_floor();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(quiet.step(0.0f), 0.0f);
        EXPECT_EQ(quiet.envelope(), 0.0f);
        EXPECT_LT(quiet.noise_floor(), floor);
        EXPECT_FLOAT_EQ(quiet.gain(), gain + (0.18f - gain) * 0.25f);
        gain = quiet.gain();
        floor = quiet.noise_floor();
    }
    // A loud tone opens the expander fully.
    notes::VoiceCleaner tone;
    for (int i = 0; i < 200; ++i) tone.step(0.5f * std::sin(2 * 3.14159265f * 440.0f * i / 16000.0f));
    EXPECT_GT(tone.gain(), 0.99f);
}

TEST(NotesChannels, GateEdges) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    struct Case {
        const char* name;
        bool armed;
        std::uint64_t hold_until;
        std::chrono::milliseconds elapsed;
        float level;
        bool muted;
    };
    std::vector<Case> cases{
        {"quiet during the hold", true, 250, 100ms, 0.04f, true},
        {"just above passes", true, 250, 100ms, 0.0401f, false},
        {"hold over", true, 250, 250ms, 0.0f, false},
        {"not armed", false, 250, 100ms, 0.0f, false},
    };
    for (const auto& c : cases) {
        notes::DuplexGate gate;
        gate.armed = c.armed;
        gate.hold_until_ms = c.hold_until;
        clock.advance(c.elapsed);
        EXPECT_EQ(gate.mutes(c.level), c.muted) << c.name;
    }
}

// The two handlers wired to a recording and a feed the test reads.
struct Wired {
    std::shared_ptr<notes::PcmBuffer> mic_pcm = std::make_shared<notes::PcmBuffer>();
    std::shared_ptr<notes::PcmBuffer> far_pcm = std::make_shared<notes::PcmBuffer>();
    std::shared_ptr<notes::DuplexGate> gate = std::make_shared<notes::DuplexGate>();
    std::shared_ptr<notes::TapCounters> tap = std::make_shared<notes::TapCounters>();
    std::vector<std::uint8_t> mic_fed, far_fed;
    notes::MicChannel mic{
        mic_pcm, gate, [this](std::span<const std::uint8_t> b) { mic_fed.insert(mic_fed.end(), b.begin(), b.end()); }};
    notes::FarChannel far{gate, tap, far_pcm, [this](std::span<const std::uint8_t> b) {
                              far_fed.insert(far_fed.end(), b.begin(), b.end());
                          }};
};

std::vector<float> constant(float v, std::size_t n = 320) { return std::vector<float>(n, v); }

TEST(NotesChannels, FarEndHoldsTheMicrophoneFeedButNeverTheRecording) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    Wired w;
    w.gate->armed = true;
    // A far block at exactly 0.01 does not start a hold; 0.0101 does.
    w.far.on_far_audio(constant(0.01f));
    EXPECT_EQ(w.gate->hold_until_ms.load(), 0u);
    clock.advance(40ms);
    w.far.on_far_audio(constant(0.0101f));
    EXPECT_EQ(w.gate->hold_until_ms.load(), 290u);
    EXPECT_EQ(w.tap->frames.load(), 2u);
    EXPECT_TRUE(w.tap->heard.load());
    EXPECT_EQ(w.far_fed, w.far_pcm->bytes);

    std::vector<float> speech(320);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.01f * std::sin(0.3f * static_cast<float>(i));
    w.mic.on_mic_audio(speech);  // quiet: fed as silence, recorded as is
    auto fed = samples_of(w.mic_fed);
    EXPECT_TRUE(std::all_of(fed.begin(), fed.end(), [](std::int16_t s) { return s == 0; }));
    auto recorded = samples_of(w.mic_pcm->bytes);
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(), [](std::int16_t s) { return s != 0; }));

    clock.advance(260ms);  // the far end silent for more than 250 ms
    w.mic_fed.clear();
    std::size_t before = w.mic_pcm->bytes.size();
    w.mic.on_mic_audio(speech);
    EXPECT_EQ(w.mic_fed, std::vector<std::uint8_t>(w.mic_pcm->bytes.begin() + static_cast<std::ptrdiff_t>(before),
                                                   w.mic_pcm->bytes.end()));
}

TEST(NotesChannels, SilentTapCountsFramesWithoutHearing) {
    Wired w;
    w.far.on_far_audio(constant(0.0001f));
    w.far.on_far_audio({});
    EXPECT_EQ(w.tap->frames.load(), 1u);
    EXPECT_FALSE(w.tap->heard.load());
}

}  // namespace voice_cleaner_test
