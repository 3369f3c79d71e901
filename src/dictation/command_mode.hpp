// Command and edit mode: the take is transcribed while the selection is
// copied, then either rewrites the selection (an instruction) or replaces it
// (new text), through the account service's polish call, and is pasted over
// the selection or at the caret.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace framework {
class App;
}

// The pasted text ("" when the take ended early) or an error text. The edit
// key forces an instruction when text is selected.
std::expected<std::string, std::string> run_command(framework::App& app, std::span<const float> capture,
                                                    bool force_instruction);
