// Keys on X11: XInput2 raw key events selected on the root window of a
// connection of our own. Raw events report every key of the keyboard
// whichever window has the focus, and carry the key code alone: the keysym
// is looked up in the keyboard mapping as it was when the key went down, so
// a key released after a mapping change still names the key that was pressed.
// Keys that are triggers but not modifiers are also grabbed for every
// modifier state, so the focused application never sees them; while such a
// grab is active their events come to us as key events of the grab.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <map>
#include <vector>

#include "key_source.hpp"

namespace tap {
namespace {

// X errors of our own requests (a grab another client already holds) must
// not end the program: they are counted and looked at after a sync.
int grab_errors = 0;
int on_x_error(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) ++grab_errors;
    return 0;
}

class X11Source : public KeySource {
public:
    explicit X11Source(std::function<void(const std::string&)> note) : note_(std::move(note)) {}
    ~X11Source() override {
        if (dpy_) XCloseDisplay(dpy_);
    }

    bool trusted() override {
        if (dpy_) return true;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 2;
        if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(d, &major, &minor) != Success || major < 2) {
            XCloseDisplay(d);
            return false;
        }
        XSetErrorHandler(on_x_error);
        // Keys held through a grab repeat as presses only, never as
        // release-and-press pairs.
        XkbSetDetectableAutoRepeat(d, True, nullptr);
        dpy_ = d;
        xi_opcode_ = opcode;
        root_ = DefaultRootWindow(d);
        return true;
    }

    bool install(const std::vector<std::string>& grab) override {
        if (!dpy_) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        if (XISelectEvents(dpy_, root_, &mask, 1) != Success) return false;
        grab_names_ = grab;
        load_mapping();
        regrab();
        return true;
    }

    void remove() override {
        if (!dpy_) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(dpy_, root_, &mask, 1);
        ungrab();
        XSync(dpy_, False);
    }

    int fd() const override { return dpy_ ? ConnectionNumber(dpy_) : -1; }

    bool pump(const std::function<void(const KeyEvent&)>& on_key) override {
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                load_mapping();
                regrab();
                continue;
            }
            if (ev.type == KeyPress || ev.type == KeyRelease) {
                // A grabbed key while its grab is active: the server sends
                // these to us instead of raw events. A key seen both ways
                // changes nothing the second time.
                key(static_cast<int>(ev.xkey.keycode), ev.type == KeyPress, false, on_key);
                continue;
            }
            XGenericEventCookie* cookie = &ev.xcookie;
            if (ev.type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(dpy_, cookie)) continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                auto* raw = static_cast<XIRawEvent*>(cookie->data);
                key(raw->detail, cookie->evtype == XI_RawKeyPress, (raw->flags & XIKeyRepeat) != 0, on_key);
            }
            XFreeEventData(dpy_, cookie);
        }
        return true;
    }

private:
    void key(int code, bool down, bool repeat, const std::function<void(const KeyEvent&)>& on_key) {
        std::string keysym;
        if (down) {
            auto held = down_.find(code);
            if (held != down_.end()) {
                // Pressed again without a release: the keyboard repeating it.
                on_key({held->second, true, true});
                return;
            }
            keysym = keysym_of(code);
            down_[code] = keysym;
        } else {
            auto held = down_.find(code);
            keysym = held != down_.end() ? held->second : keysym_of(code);
            if (held != down_.end()) down_.erase(held);
        }
        if (!keysym.empty()) on_key({keysym, down, repeat});
    }

    // The first-level keysym of each key code, from the core keyboard mapping.
    void load_mapping() {
        XDisplayKeycodes(dpy_, &min_code_, &max_code_);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &per);
        names_.assign(static_cast<std::size_t>(max_code_ - min_code_ + 1), std::string());
        if (!syms) return;
        for (int c = min_code_; c <= max_code_; ++c) {
            KeySym s = syms[(c - min_code_) * per];
            if (s == NoSymbol) continue;
            if (const char* name = XKeysymToString(s)) names_[static_cast<std::size_t>(c - min_code_)] = name;
        }
        XFree(syms);
    }

    std::string keysym_of(int code) const {
        if (code < min_code_ || code > max_code_) return {};
        return names_[static_cast<std::size_t>(code - min_code_)];
    }

    void ungrab() {
        for (int code : grabbed_) XUngrabKey(dpy_, code, AnyModifier, root_);
        grabbed_.clear();
    }

    void regrab() {
        ungrab();
        for (const auto& name : grab_names_) {
            for (int c = min_code_; c <= max_code_; ++c) {
                if (keysym_of(c) != name) continue;
                grab_errors = 0;
                XGrabKey(dpy_, c, AnyModifier, root_, True, GrabModeAsync, GrabModeAsync);
                XSync(dpy_, False);
                if (grab_errors > 0)
                    note_("could not grab " + name +
                          ": another program holds it, so the focused application sees it too");
                else
                    grabbed_.push_back(c);
            }
        }
    }

    std::function<void(const std::string&)> note_;
    Display* dpy_ = nullptr;
    int xi_opcode_ = 0;
    Window root_ = 0;
    int min_code_ = 0, max_code_ = -1;
    std::vector<std::string> names_;
    std::map<int, std::string> down_;  // key code -> keysym when it went down
    std::vector<std::string> grab_names_;
    std::vector<int> grabbed_;
};

}  // namespace

std::unique_ptr<KeySource> x11_source(const std::function<void(const std::string&)>& note) {
    return std::make_unique<X11Source>(note);
}

}  // namespace tap
