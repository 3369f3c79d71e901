#include "platform/keys.hpp"

#include "platform/backends.hpp"

namespace platform::keys {

Keys& x11_keys();  // platform/linux/keys_x11.cpp

Keys& current() {
    static const bool once = (Backends<Keys>::add(
                                  "linux", []() -> Keys& { return x11_keys(); }, true),
                              true);
    (void)once;
    return Backends<Keys>::current();
}

}  // namespace platform::keys
