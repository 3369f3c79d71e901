// The hands-free agent: one spoken turn (transcription, classification,
// planning, tool calls, delivery) on the calling thread.
#pragma once

#include <span>

namespace framework {
class App;
}

namespace voice::agent {

// Runs one hands-free turn for a take (16 kHz mono samples). The turn itself
// is not part of this version: the take is dropped with a line on standard
// error and the pill goes back to rest.
void run(framework::App& app, std::span<const float> samples);

}  // namespace voice::agent
