// The general clipboard: its change count, saving the user's text before a
// paste and putting it back afterwards, and copying the focused
// application's selection with a synthetic ⌘C.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace clipboard {

// Once a pasted text has been offered, `restore` waits at most this much for
// the target application to take it before putting the user's text back.
inline constexpr std::chrono::milliseconds READ_GRACE{1000};

// The clipboard's change count; 0 when there is no clipboard.
std::int64_t change_count();

// The clipboard's plain text; none when it cannot be opened, holds no text or
// an empty one.
std::optional<std::string> save();

// Puts a saved text back (errors ignored); with none, does nothing, so the
// last pasted text stays. Right after a paste whose ⌘V was posted, it first
// waits until the target application has read the pasted text, at most
// READ_GRACE, so the target never receives the user's old text instead; one
// "[clipboard] " line says which happened.
void restore(const std::optional<std::string>& saved);

// Copies the focused application's selection with ⌘C and returns it trimmed
// of white space at both ends; none without Accessibility trust, when no key
// could be sent, when the clipboard did not change within 400 ms (nothing
// selected) or the text is empty. The copied text stays on the clipboard.
std::optional<std::string> copy_selection();

// Called by the paste right after it posted ⌘V for a text it put on the
// clipboard: the next restore waits for that text to be read.
void expect_read();

}  // namespace clipboard
