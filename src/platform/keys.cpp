#include "platform/keys.hpp"

#include "platform/backends.hpp"

namespace platform::keys {

Keys& x11_keys();  // platform/linux/keys_x11.cpp

Keys& current() {
    [[maybe_unused]] static const bool once = Backends<Keys>::registered(
        "linux", []() -> Keys& { return x11_keys(); }, true);
    return Backends<Keys>::current();
}

}  // namespace platform::keys
