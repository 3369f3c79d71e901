// Finishing a take: the clean-up of 10 s recorded at 48 kHz stereo (mix-down,
// DC removal, two low-pass passes, resampling to 16 kHz, level) runs once per
// take between the key's release and the upload, so it is on the user's wait.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "dictation/capture.hpp"

namespace {

std::vector<float> ten_seconds_stereo() {
    const std::size_t frames = 48000 * 10;
    std::vector<float> x(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = 0.05f * std::sin(2 * std::numbers::pi_v<float> * 220 * float(i) / 48000) + 0.01f;
        x[2 * i] = v;
        x[2 * i + 1] = 0.8f * v;
    }
    return x;
}

void BM_CaptureFinish10sStereo48k(benchmark::State& state) {
    const auto recorded = ten_seconds_stereo();
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = std::make_shared<capture::Buffer>();
        buffer->samples = recorded;
        capture::Capture take(nullptr, buffer, std::make_shared<capture::Signal>(), 48000, 2);
        state.ResumeTiming();
        auto out = capture::Capture::finish(std::move(take));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 480000);
}
BENCHMARK(BM_CaptureFinish10sStereo48k)->Unit(benchmark::kMillisecond);

}  // namespace
