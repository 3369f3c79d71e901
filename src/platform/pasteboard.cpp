#include "platform/pasteboard.hpp"

#include "platform/backends.hpp"

namespace platform::pasteboard {

Pasteboard& x11_pasteboard();  // platform/linux/pasteboard_x11.cpp

Pasteboard& current() {
    static const bool once = (Backends<Pasteboard>::add(
                                  "linux", []() -> Pasteboard& { return x11_pasteboard(); }, true),
                              true);
    (void)once;
    return Backends<Pasteboard>::current();
}

}  // namespace platform::pasteboard
