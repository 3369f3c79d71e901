// Synthetic keys on X11 through XTest, on a connection of their own. The key
// map is read anew for every operation, so a layout switched meanwhile (or a
// key that a tool remapped for a moment) is seen as it is now; only questions
// within 2 ms of each other share one reading.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.hpp"
#include "platform/linux/xcb.hpp"

namespace platform::keys {
namespace {

using xcb::Reply;
using xcb::take;

// The X11 keysym of each key code the program uses.
std::optional<xcb_keysym_t> keysym_of(std::uint16_t code) {
    switch (code) {
        case KEY_V: return 0x0076;              // v
        case KEY_C: return 0x0063;              // c
        case KEY_Z: return 0x007a;              // z
        case KEY_RETURN: return 0xff0d;         // Return
        case KEY_COMMAND: return 0xffeb;        // Super_L
        case KEY_COMMAND_RIGHT: return 0xffec;  // Super_R
        case KEY_SHIFT: return 0xffe1;          // Shift_L
        case KEY_SHIFT_RIGHT: return 0xffe2;    // Shift_R
        case KEY_OPTION: return 0xffe9;         // Alt_L
        case KEY_OPTION_RIGHT: return 0xffea;   // Alt_R
        case KEY_CONTROL: return 0xffe3;        // Control_L
        case KEY_CONTROL_RIGHT: return 0xffe4;  // Control_R
        default: return std::nullopt;
    }
}
constexpr xcb_keysym_t CONTROL_L = 0xffe3;

// The server's keyboard mapping: keycode -> its keysyms.
struct KeyMap {
    xcb_keycode_t min = 0;
    int per_code = 0;
    std::vector<xcb_keysym_t> syms;

    // Every keycode that carries `sym` in any group or level.
    std::vector<xcb_keycode_t> codes_of(xcb_keysym_t sym) const {
        std::vector<xcb_keycode_t> out;
        if (per_code <= 0) return out;
        for (std::size_t i = 0; i < syms.size(); ++i)
            if (syms[i] == sym) {
                auto code = static_cast<xcb_keycode_t>(min + i / per_code);
                if (out.empty() || out.back() != code) out.push_back(code);
            }
        return out;
    }
    // The keycode that gives `sym` unshifted (level 0), else any that has it.
    std::optional<xcb_keycode_t> code_of(xcb_keysym_t sym) const {
        if (per_code <= 0) return std::nullopt;
        for (std::size_t i = 0; i < syms.size(); i += per_code)
            if (syms[i] == sym) return static_cast<xcb_keycode_t>(min + i / per_code);
        auto any = codes_of(sym);
        if (any.empty()) return std::nullopt;
        return any.front();
    }
};

class X11Keys final : public Keys {
public:
    ~X11Keys() override {
        if (conn_) xcb_disconnect(conn_);
    }

    bool post(std::uint16_t code, bool shortcut) override {
        auto sym = keysym_of(code);
        if (!sym) return false;
        std::lock_guard lock(mu_);
        if (!connect()) return false;
        std::optional<KeyMap> map;
        if (fresh())
            map = reading_->map;
        else
            map = key_map();
        // The keys change state now: the next question reads them anew.
        reading_.reset();
        if (!map) return false;
        auto key = map->code_of(*sym);
        std::optional<xcb_keycode_t> control;
        if (shortcut) control = map->code_of(CONTROL_L);
        if (!key || (shortcut && !control)) return false;
        std::vector<std::pair<std::uint8_t, xcb_keycode_t>> events;
        if (control) events.push_back({XCB_KEY_PRESS, *control});
        events.push_back({XCB_KEY_PRESS, *key});
        events.push_back({XCB_KEY_RELEASE, *key});
        if (control) events.push_back({XCB_KEY_RELEASE, *control});
        // Sent back to back in one flush; the errors are collected afterwards
        // (one round trip for all of them).
        std::vector<xcb_void_cookie_t> cookies;
        for (auto [type, detail] : events)
            cookies.push_back(xcb_test_fake_input_checked(conn_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
        xcb_flush(conn_);
        bool ok = true;
        for (auto cookie : cookies) {
            if (auto* error = xcb_request_check(conn_, cookie)) {
                std::free(error);
                ok = false;
            }
        }
        return ok && !xcb_connection_has_error(conn_);
    }

    bool key_down(std::uint16_t code) override {
        auto sym = keysym_of(code);
        if (!sym) return false;
        std::lock_guard lock(mu_);
        if (!connect()) return false;
        if (!fresh()) {
            reading_.reset();
            // Both questions go out together: one round trip.
            auto map_cookie = request_key_map();
            auto state_cookie = xcb_query_keymap(conn_);
            auto map = key_map(map_cookie);
            auto state = take(xcb_query_keymap_reply(conn_, state_cookie, nullptr));
            if (!map || !state) return false;
            Reading r{std::move(*map), {}, std::chrono::steady_clock::now()};
            std::copy(std::begin(state->keys), std::end(state->keys), r.keys.begin());
            reading_ = std::move(r);
        }
        for (xcb_keycode_t k : reading_->map.codes_of(*sym))
            if (reading_->keys[k / 8] & (1u << (k % 8))) return true;
        return false;
    }

    bool trusted() override {
        const char* v = std::getenv("CORVOLIN_UNTRUSTED");
        return !(v && std::strcmp(v, "1") == 0);
    }

private:
    // A live connection to the display named now, with XTest; reconnects when
    // the old one broke or DISPLAY names another server.
    bool connect() {
        const char* d = std::getenv("DISPLAY");
        const std::string display = d ? d : "";
        if (conn_ && !xcb_connection_has_error(conn_) && display == display_) return true;
        reading_.reset();
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
        if (display.empty()) return false;
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
        if (!ext || !ext->present) {
            xcb_disconnect(c);
            return false;
        }
        conn_ = c;
        display_ = display;
        return true;
    }

    xcb_get_keyboard_mapping_cookie_t request_key_map() {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        return xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count));
    }

    std::optional<KeyMap> key_map() { return key_map(request_key_map()); }

    std::optional<KeyMap> key_map(xcb_get_keyboard_mapping_cookie_t cookie) {
        auto r = take(xcb_get_keyboard_mapping_reply(conn_, cookie, nullptr));
        if (!r) return std::nullopt;
        KeyMap m;
        m.min = xcb_get_setup(conn_)->min_keycode;
        m.per_code = r->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
        m.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
        return m;
    }

    // One reading of the key map and of the keys held, shared by the
    // questions asked right after each other (the modifier keys one by one,
    // then the paste's key map): each would otherwise wait for the display.
    struct Reading {
        KeyMap map;
        std::array<std::uint8_t, 32> keys;
        std::chrono::steady_clock::time_point at;
    };
    static constexpr auto SHARED_READING = std::chrono::milliseconds(2);

    bool fresh() const { return reading_ && std::chrono::steady_clock::now() - reading_->at < SHARED_READING; }

    std::mutex mu_;
    std::optional<Reading> reading_;  // under mu_
    xcb_connection_t* conn_ = nullptr;
    std::string display_;
};

}  // namespace

Keys& x11_keys() {
    static X11Keys* keys = new X11Keys();  // lives for the whole process
    return *keys;
}

}  // namespace platform::keys
