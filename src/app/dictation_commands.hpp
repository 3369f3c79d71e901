// The front end's commands of a delivered dictation: regenerate the last take,
// re-polish a history entry, and record the user's feedback on a result.
#pragma once

namespace commands {
// `regenerate`, `repolish_history` {id} and `record_feedback` {value, text}.
void register_dictation_commands();
}  // namespace commands
