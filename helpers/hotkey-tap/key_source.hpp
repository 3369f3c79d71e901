// Where hotkey-tap's key events come from: the X server, or a script of
// events for tests without a display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tap.hpp"

namespace tap {

class KeySource {
public:
    virtual ~KeySource() = default;

    // Whether keys of other applications can be watched now.
    virtual bool trusted() = 0;
    // Starts delivering key events; the keysyms in `grab` are also kept from
    // the focused application. False when nothing could be installed.
    virtual bool install(const std::vector<std::string>& grab) = 0;
    // Stops watching and releases the grabs.
    virtual void remove() = 0;
    // The descriptor to wait on for events, or -1 when there is nothing to read.
    virtual int fd() const = 0;
    // Hands every waiting key event to `on_key`. False once the source has ended.
    virtual bool pump(const std::function<void(const KeyEvent&)>& on_key) = 0;
};

// The X server named by DISPLAY: XInput2 raw key events on the root window.
std::unique_ptr<KeySource> x11_source(const std::function<void(const std::string&)>& note);

// Events from a file or pipe, one per line:
//   press KEYSYM | release KEYSYM | repeat KEYSYM (an auto-repeated press)
//   untrusted    (first line only: start without trust)
//   grant        (trust is given; the watch starts at the next retry)
// Blank lines and lines starting with "#" are skipped. The end of the script
// ends the program as the terminate signal does.
std::unique_ptr<KeySource> scripted_source(const std::string& path,
                                           const std::function<void(const std::string&)>& note);

}  // namespace tap
