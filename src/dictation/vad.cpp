#include "dictation/vad.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/diag.hpp"

namespace {

constexpr std::size_t FRAME = 320;

float frame_rms(std::span<const float> samples, std::size_t frame) {
    float sum = 0;
    for (std::size_t i = frame * FRAME; i < (frame + 1) * FRAME; ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<float>(FRAME));
}

}  // namespace

namespace vad {

Stats analyze(std::span<const float> samples) {
    Stats s;
    if (samples.size() < FRAME) return s;
    const std::size_t frames = samples.size() / FRAME;
    std::vector<float> rms(frames);
    for (std::size_t f = 0; f < frames; ++f) rms[f] = frame_rms(samples, f);
    s.frames = frames;
    s.peak = *std::max_element(rms.begin(), rms.end());

    std::vector<float> sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t q = std::max<std::size_t>(1, samples.size() / 1600);
    float quiet = 0;
    for (std::size_t i = 0; i < q; ++i) quiet += sorted[i];
    s.noise = std::max(quiet / static_cast<float>(q), 0.00001f);

    const float threshold = std::max(3.0f * s.noise, 0.012f);
    std::uint32_t voiced = 0;
    for (float r : rms)
        if (r > threshold) ++voiced;
    s.voiced_ms = 20 * voiced;

    float total = 0;
    for (float r : rms) total += r;
    const float mean = total / static_cast<float>(frames);
    if (mean > 0.000001f) {
        float var = 0;
        for (float r : rms) var += (r - mean) * (r - mean);
        s.cv = std::sqrt(var / static_cast<float>(frames)) / mean;
    }
    s.ratio = s.peak / s.noise;
    return s;
}

}  // namespace vad

std::span<const float> trim_silence(std::span<const float> samples, float noise) {
    if (samples.size() < 1920) return samples;
    const float threshold = std::max(2.5f * noise, 0.006f);
    const std::size_t frames = samples.size() / FRAME;
    std::size_t first = frames, last = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (frame_rms(samples, f) > threshold) {
            if (first == frames) first = f;
            last = f;
        }
    }
    if (first == frames) return samples;
    const std::size_t start = first < 8 ? 0 : first - 8;
    const std::size_t end = std::min(last + 9, frames);
    const std::size_t kept = (end - start) * FRAME;
    if (kept == samples.size()) return samples;
    diag::out("[timing] trimmed silence: " + std::to_string(samples.size() / 16) + "ms → " + std::to_string(kept / 16) +
              "ms audio");
    return samples.subspan(start * FRAME, kept);
}
