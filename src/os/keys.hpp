// Synthetic shortcuts and keys posted to the focused application, and the
// modifier keys the user holds. ⌘ shortcuts are posted with the platform's
// shortcut modifier (Control on X11).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keys {

// Posts a key-down and a key-up of `code` with the shortcut modifier (⌘V is
// command_key(9)). True when both events were made and posted.
bool command_key(std::uint16_t code);
// The same without any modifier (Return is plain_key(36)); a modifier the
// user holds is not added.
bool plain_key(std::uint16_t code);
// Types ⌘+`c` through AppleScript's System Events; true when `osascript`
// ran and exited with status 0 (false where it is absent).
bool command_key_applescript(std::string_view c);
// The modifier keys held now ("Command", "Shift", "Option", "Control"), each
// named once, in the order of the first of its keys in the table: the left
// Command, Shift, Option and Control keys, then the right ones.
std::vector<std::string> modifiers_held();

}  // namespace keys
