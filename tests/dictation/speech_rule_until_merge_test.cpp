// Stand-in for the pipeline's speech rule until the pipeline lands; deleted
// when it does.
#include "dictation/pipeline.hpp"

bool holds_speech(const vad::Stats& s) {
    if (s.frames < 4) return s.peak > 0.05f;
    return s.voiced_ms >= 120 && s.peak > 0.015f && (s.cv > 0.35f || s.ratio > 6.0f);
}
