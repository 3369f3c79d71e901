// The system clipboard as the paste and selection-copy code sees it: a text
// that can be put on it or read from it, and a counter that moves every time
// the clipboard changes hands, so a caller can tell that its own write, or
// another application's copy, has happened.
//
// On X11 this is the CLIPBOARD selection: the program owns it on a thread of
// its own that hands the text to whoever asks (TARGETS, UTF8_STRING, STRING,
// TEXT; INCR for large texts), and the counter counts selection-owner changes
// reported by XFixes. Tests install a scripted fake (platform/fake/pasteboard_fake.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace platform::pasteboard {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // How many times the clipboard has changed owner since the program first
    // looked; monotonic. 0 when there is no clipboard to watch.
    virtual std::int64_t change_count() = 0;
    // Makes the clipboard usable (connects where needed); why it cannot be.
    virtual std::expected<void, std::string> open() = 0;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
    // The clipboard's plain text; none when it holds no text or cannot be read.
    virtual std::optional<std::string> text() = 0;
    // How many times another program has taken the text of the last
    // `set_text` in full; none when the clipboard no longer holds that text
    // (another owner took over, or nothing was set).
    virtual std::optional<std::uint64_t> own_text_reads() = 0;
};

// The installed backend (platform::Backends<Pasteboard>), the X11 one by default.
Pasteboard& current();

}  // namespace platform::pasteboard
