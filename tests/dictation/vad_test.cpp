#include "dictation/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "base/diag.hpp"

namespace vad_test {

// `frames` frames of 320 samples; each frame's value from `level(frame)`:
// a sine of that amplitude (negative: a constant of minus that value).
std::vector<float> take(std::size_t samples, const std::function<double(std::size_t)>& level) {
    std::vector<float> x(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double a = level(i / 320);
        x[i] = a < 0 ? float(-a) : float(a * std::sin(2 * std::numbers::pi * 500 * i / 16000.0));
    }
    return x;
}

TEST(VadTest, AnalyzeTable) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        vad::Stats want;
    };
    const Case cases[] = {
        {"319 samples", std::vector<float>(319, 0.5f), {}},
        {"one frame of 0.1: the threshold is 0.3", std::vector<float>(320, 0.1f), {1, 0, 0.1f, 0.1f, 1.0f, 0.0f}},
        {"digital silence", std::vector<float>(16000, 0.0f), {50, 0, 0.0f, 0.00001f, 0.0f, 0.0f}},
        {"remainder is not measured",
         take(330, [](std::size_t f) { return f == 0 ? -0.2 : -0.9; }),
         {1, 0, 0.2f, 0.2f, 1.0f, 0.0f}},
        {"threshold at 0.012, strictly above",
         take(3200, [](std::size_t f) { return f == 3   ? -0.0125
                                               : f == 6 ? -0.0115
                                                        : -0.001; }),
         {10, 20, 0.0125f, 0.001f, 12.5f, 0.0f /* not compared */}},
        {"two frames: cv and ratio",
         take(640, [](std::size_t f) { return f == 0 ? -0.1 : -0.35; }),
         {2, 20, 0.35f, 0.1f, 3.5f, 0.125f / 0.225f}},
    };
    for (const auto& c : cases) {
        const vad::Stats s = vad::analyze(c.samples);
        EXPECT_EQ(s.frames, c.want.frames) << c.what;
        EXPECT_EQ(s.voiced_ms, c.want.voiced_ms) << c.what;
        EXPECT_NEAR(s.peak, c.want.peak, 1e-6) << c.what;
        EXPECT_NEAR(s.noise, c.want.noise, 1e-7) << c.what;
        EXPECT_NEAR(s.ratio, c.want.ratio, 1e-4) << c.what;
        if (std::string(c.what).find("threshold") == std::string::npos) {
            EXPECT_NEAR(s.cv, c.want.cv, 1e-5) << c.what;
        }
    }
}

TEST(VadTest, NoiseFloorIsTheQuietestFifth) {
    // 100 frames: 20 at 0.002, 30 at 0.004, 50 speech-loud. q = 20 frames.
    const auto x = take(32000, [](std::size_t f) { return f < 20 ? -0.002 : f < 50 ? -0.004 : -0.2; });
    const auto s = vad::analyze(x);
    EXPECT_NEAR(s.noise, 0.002f, 1e-6);
    EXPECT_EQ(s.voiced_ms, 50u * 20);
    EXPECT_NEAR(s.ratio, 100.0f, 0.01);
}

TEST(VadTest, TrimSilenceTable) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        float noise;
        std::size_t offset, length;  // the kept range
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"speech in frames 20..40 of 100",
         take(32000, [](std::size_t f) { return f >= 20 && f <= 40 ? 0.3 : 0.0; }),
         0.00001f,
         12 * 320,
         37 * 320,
         {"out: [timing] trimmed silence: 2000ms → 740ms audio"}},
        {"speech to the end, a remainder",
         take(32100, [](std::size_t) { return 0.3; }),
         0.00001f,
         0,
         32000,
         {"out: [timing] trimmed silence: 2006ms → 2000ms audio"}},
        {"100 ms take", take(1600, [](std::size_t f) { return f == 2 ? 0.3 : 0.0; }), 0.00001f, 0, 1600, {}},
        {"119 ms take", take(1919, [](std::size_t f) { return f == 2 ? 0.3 : 0.0; }), 0.00001f, 0, 1919, {}},
        {"nothing loud", take(16000, [](std::size_t) { return 0.005; }), 0.00001f, 0, 16000, {}},
        {"loud only against a low noise floor",
         take(16000, [](std::size_t f) { return f == 25 ? 0.02 : 0.001; }),
         0.006f,
         0,
         16000,
         {}},
        {"speech in frame 0",
         take(16000, [](std::size_t f) { return f < 5 ? 0.3 : 0.0; }),
         0.00001f,
         0,
         13 * 320,
         {"out: [timing] trimmed silence: 1000ms → 260ms audio"}},
        {"speech everywhere, whole frames", take(16000, [](std::size_t) { return 0.3; }), 0.00001f, 0, 16000, {}},
    };
    for (const auto& c : cases) {
        diag::Capture log;
        const auto kept = trim_silence(c.samples, c.noise);
        EXPECT_EQ(kept.data() - c.samples.data(), std::ptrdiff_t(c.offset)) << c.what;
        EXPECT_EQ(kept.size(), c.length) << c.what;
        EXPECT_EQ(log.all_lines(), c.lines) << c.what;
    }
}

}  // namespace vad_test
