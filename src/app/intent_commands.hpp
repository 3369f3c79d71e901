// The front end's commands over the pinned lane phrases.
#pragma once

namespace commands {
// `correct_intent`, `get_intent_corrections` and `forget_intent_correction`.
void register_intent_commands();
}  // namespace commands
