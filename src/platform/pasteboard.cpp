#include "platform/pasteboard.hpp"

#include "platform/backends.hpp"

namespace platform::pasteboard {

Pasteboard& x11_pasteboard();  // platform/linux/pasteboard_x11.cpp

Pasteboard& current() {
    [[maybe_unused]] static const bool once = Backends<Pasteboard>::registered(
        "linux", []() -> Pasteboard& { return x11_pasteboard(); }, true);
    return Backends<Pasteboard>::current();
}

}  // namespace platform::pasteboard
