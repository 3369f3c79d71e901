// The hotkey program's child process and the dispatcher of its lines.
#pragma once

#include <mutex>

namespace hotkey {

// The running `hotkey-tap` child, behind a mutex; empty until the hotkeys start.
struct HotkeyTap {
    std::mutex mutex;
};

}  // namespace hotkey
