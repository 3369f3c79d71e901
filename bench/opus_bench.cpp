// Packaging a 10 s take into the Opus upload container, against plain libopus
// encoding of the same 20 ms frames in the same run (the container's own cost
// is the difference).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <vector>

#include "speech/opus.hpp"

namespace {

std::vector<float> ten_seconds() {
    std::vector<float> take(160000);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    return take;
}

void BM_OpusContainer10s(benchmark::State& state) {
    auto take = ten_seconds();
    for (auto _ : state) benchmark::DoNotOptimize(opus::encode(take));
    state.SetItemsProcessed(state.iterations() * 500);  // frames
}
BENCHMARK(BM_OpusContainer10s)->Unit(benchmark::kMillisecond);

void BM_RawLibopus10s(benchmark::State& state) {
    auto take = ten_seconds();
    std::vector<std::int16_t> pcm(take.size());
    for (std::size_t i = 0; i < take.size(); ++i) pcm[i] = opus::to_pcm16(take[i]);
    unsigned char packet[4000];
    for (auto _ : state) {
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(opus::BITRATE));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(opus::COMPLEXITY));
        for (std::size_t f = 0; f < pcm.size(); f += 320)
            benchmark::DoNotOptimize(opus_encode(enc, &pcm[f], 320, packet, sizeof packet));
        opus_encoder_destroy(enc);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_RawLibopus10s)->Unit(benchmark::kMillisecond);

}  // namespace
