// Front-end commands of the hotkeys.
#pragma once

namespace commands {

// Registers toggle_dictation.
void register_hotkey_commands();

}  // namespace commands
