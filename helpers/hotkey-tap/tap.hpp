// The key-watching core of hotkey-tap: which key each role listens to, and
// how one key event of the keyboard becomes a protocol line. The key source
// (X11 or a script) only reports keys by their keysym names; everything the
// protocol promises (strict DOWN/UP alternation, left and right modifiers
// told apart, auto-repeat ignored) is decided here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tap {

// Device-independent modifier flags, as the protocol's key table names them.
constexpr std::uint64_t FLAG_SHIFT = 0x20000;
constexpr std::uint64_t FLAG_CONTROL = 0x40000;
constexpr std::uint64_t FLAG_OPTION = 0x80000;
constexpr std::uint64_t FLAG_COMMAND = 0x100000;
constexpr std::uint64_t FLAG_FUNCTION = 0x800000;

// The key code of the fn key itself (it has no keysym of its own on X11).
constexpr std::uint16_t FN_KEY_CODE = 63;

// How a key is recognised.
struct Trigger {
    enum class Kind { modifier, function_key, fn_flag };
    Kind kind = Kind::fn_flag;
    std::uint64_t flags = 0;     // modifier
    std::uint16_t key_code = 0;  // modifier, function_key
};

// Key name ("right_opt", "f13", ...) to its trigger; none for any other text.
std::optional<Trigger> trigger_for(const std::string& name);

// One active role.
struct Channel {
    Trigger trigger;
    std::string down_msg;
    std::string up_msg;
    bool is_down = false;
};

// The four key names, dictate first; missing ones take their defaults.
std::array<std::string, 4> key_names(int argc, char** argv);

// The channels of the four roles in role order; every note goes to `note`.
std::vector<Channel> build_channels(const std::array<std::string, 4>& names,
                                    const std::function<void(const std::string&)>& note);

// True when some channel needs key-down and key-up events (F13-F19).
bool needs_key_monitor(const std::vector<Channel>& channels);

// Keysyms that must not reach the focused application: the fn stand-in when
// a role listens to fn, and each F13-F19 key a role listens to.
std::vector<std::string> keysyms_to_grab(const std::vector<Channel>& channels, const std::string& fn_keysym);

// One key event as the key source reports it.
struct KeyEvent {
    std::string keysym;  // "Control_R", "Menu", "F13", ...
    bool down = false;
    bool repeat = false;  // an auto-repeated press
};

// Turns key events into protocol lines on `emit`. Modifier changes are
// synthesised from the set of modifier keys held, as the system's
// "flags changed" event would report them.
class Tap {
public:
    Tap(std::vector<Channel> channels, std::string fn_keysym, std::function<void(const std::string&)> emit);

    void on_key_event(const KeyEvent& event);

    const std::vector<Channel>& channels() const { return channels_; }

private:
    std::uint64_t held_flags() const;
    void on_flags_changed(Channel& channel, std::uint16_t key_code, std::uint64_t flags);
    void on_key(Channel& channel, std::uint16_t key_code, bool down, bool repeat);
    void press(Channel& channel);
    void release(Channel& channel);

    std::vector<Channel> channels_;
    std::string fn_keysym_;
    std::function<void(const std::string&)> emit_;
    std::set<std::string> held_;  // modifier keys (and the fn stand-in) held now
};

}  // namespace tap
