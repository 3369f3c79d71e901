// The dictation pipeline: one released dictation take turned into delivered
// text. Checks the sign-in and the speech, transcribes (the streamed text or
// an upload), drops empty, hallucinated and echoed transcripts, applies the
// dictionary, classifies, polishes at the chosen level, fits the text to the
// caret and delivers it. Every outcome is shown through the pill.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/stream.hpp"
#include "dictation/vad.hpp"

namespace framework {
class App;
}
namespace config {
struct Error;
}

// The text delivered; "" when the take ended before delivery; the error text
// of a failed clipboard write; or the result of spoken control.
std::expected<std::string, std::string> run_pipeline_streamed(framework::App& app, std::span<const float> capture,
                                                              std::uint64_t gen, std::optional<std::string> streamed);

// What the pill says for a failed transcription, chosen by the error's kind.
std::string stt_error_message(const config::Error& error);

// Whether a take's figures hold speech (also used by command mode).
bool holds_speech(const vad::Stats& stats);

// Starts the pipeline thread of a released take: finishes its streaming
// session (when there was one), runs the pipeline, clears the vocabulary and
// writes the take's metrics line.
void start_pipeline(framework::App& app, std::vector<float> samples, std::optional<stream::Session> session,
                    std::uint64_t gen);
