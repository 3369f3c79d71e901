// Putting a text at the caret of the focused application: through the
// clipboard and a synthetic ⌘V. Restoring the user's clipboard afterwards is
// the caller's step (clipboard::restore).
#pragma once

#include <atomic>
#include <expected>
#include <string>

namespace paste {

// The last paste posted a ⌘V. Cleared at the start of every paste.
extern std::atomic<bool> PASTE_LANDED;

// Puts `text` on the clipboard and posts ⌘V. The result is the flag
// left-on-clipboard: true when the text is on the clipboard but no paste
// keystroke could be sent (no Accessibility trust, or both ways of posting
// failed); an empty text touches nothing and gives false. Errors:
// "clipboard: <why>" when the clipboard cannot be opened, "clipboard set:
// <why>" when it cannot be written.
std::expected<bool, std::string> paste(const std::string& text);

// Posts ⌘Z (AppleScript as the fallback); nothing is reported.
void undo();

}  // namespace paste
