// Synthetic key presses and the keyboard's state, for pasting, copying and
// undoing in whatever application has the focus.
//
// Keys are named by the program's key codes (the Mac virtual key codes the
// rest of the program speaks: V 9, C 8, Z 6, Return 36; the modifier keys
// 54..62). On X11 the events go through XTest, and the shortcut modifier
// (Command on a Mac) is Control, the paste convention there; the held
// modifiers are read from the server's key map (Command = Super, Option = Alt).
// Tests install a scripted fake (platform/fake/keys_fake.hpp).
#pragma once

#include <cstdint>

namespace platform::keys {

inline constexpr std::uint16_t KEY_Z = 6;
inline constexpr std::uint16_t KEY_C = 8;
inline constexpr std::uint16_t KEY_V = 9;
inline constexpr std::uint16_t KEY_RETURN = 36;
// The modifier keys, left and right.
inline constexpr std::uint16_t KEY_COMMAND_RIGHT = 54;
inline constexpr std::uint16_t KEY_COMMAND = 55;
inline constexpr std::uint16_t KEY_SHIFT = 56;
inline constexpr std::uint16_t KEY_OPTION = 58;
inline constexpr std::uint16_t KEY_CONTROL = 59;
inline constexpr std::uint16_t KEY_SHIFT_RIGHT = 60;
inline constexpr std::uint16_t KEY_OPTION_RIGHT = 61;
inline constexpr std::uint16_t KEY_CONTROL_RIGHT = 62;

class Keys {
public:
    virtual ~Keys() = default;
    // Posts a key-down and then a key-up of `code`, back to back; with
    // `shortcut`, the shortcut modifier is held around them. False when the
    // events could not be made or posted (nothing is left pressed).
    virtual bool post(std::uint16_t code, bool shortcut) = 0;
    // Whether the key with this code is down right now; false when unknown.
    virtual bool key_down(std::uint16_t code) = 0;
    // Whether the program may drive other applications with synthetic input.
    virtual bool trusted() = 0;
};

// The installed backend (platform::Backends<Keys>), the X11 one by default.
// On X11 every client may send synthetic input; CORVOLIN_UNTRUSTED=1 makes it
// answer untrusted, for trying the program's path without trust.
Keys& current();

}  // namespace platform::keys
