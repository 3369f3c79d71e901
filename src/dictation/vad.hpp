// Speech detection over a finished take (16 kHz mono): figures measured in
// 20 ms frames of 320 samples, and the cut of leading and trailing silence.
#pragma once

#include <cstdint>
#include <span>

namespace vad {

// The frame figures of one take; all zero for a take shorter than a frame.
struct Stats {
    std::uint64_t frames = 0;     // whole 20 ms frames
    std::uint32_t voiced_ms = 0;  // 20 × the voiced frames
    float peak = 0;               // the largest frame RMS
    float noise = 0;              // mean RMS of the quietest fifth, at least 0.00001
    float ratio = 0;              // peak / noise
    float cv = 0;                 // population standard deviation / mean of the frame RMS
};

// Never fails; does not change the samples.
Stats analyze(std::span<const float> samples);

}  // namespace vad

// The take without its leading and trailing silence, keeping 160 ms of
// margin around the loud frames: a view into `samples`. `noise` is the noise
// floor that vad::analyze found. Short takes and takes without a loud frame
// come back whole; a cut prints one "[timing] " line.
std::span<const float> trim_silence(std::span<const float> samples, float noise);
