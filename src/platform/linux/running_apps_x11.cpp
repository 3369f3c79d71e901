// Running applications from the X11 window list: the window manager's client
// list (_NET_CLIENT_LIST) in its order, or the root window's children where
// no window manager publishes one. A window names its process with
// _NET_WM_PID and its application with WM_CLASS ("instance\0class\0").
// Each listing opens a connection of its own, so any thread may ask.
#include <xcb/xcb.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/xcb.hpp"
#include "platform/running_apps.hpp"

namespace platform::apps {

namespace {

using xcb::take;

class X11RunningApps final : public RunningApps {
public:
    std::vector<RunningApp> list() override {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            return {};
        }
        std::vector<RunningApp> out = read(c);
        xcb_disconnect(c);
        return out;
    }

private:
    static xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
        auto r = take(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data()), nullptr));
        return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    static std::vector<RunningApp> read(xcb_connection_t* c) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen) return {};
        const xcb_window_t root = screen->root;
        const xcb_atom_t pid_atom = atom(c, "_NET_WM_PID");
        if (pid_atom == XCB_ATOM_NONE) return {};  // no window has ever named its process
        std::vector<xcb_window_t> windows;
        if (const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST"); clients != XCB_ATOM_NONE) {
            auto list = take(
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 4096), nullptr));
            if (list && list->format == 32) {
                const auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
                windows.assign(v, v + xcb_get_property_value_length(list.get()) / 4);
            }
        }
        if (windows.empty()) {
            auto tree = take(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
            if (tree) {
                const xcb_window_t* kids = xcb_query_tree_children(tree.get());
                windows.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
            }
        }
        // Every question goes out before the first answer is read.
        struct Asked {
            xcb_get_property_cookie_t pid, cls;
        };
        std::vector<Asked> asked;
        asked.reserve(windows.size());
        for (xcb_window_t w : windows)
            asked.push_back({xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
                             xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
        std::vector<RunningApp> out;
        std::set<int> seen;
        for (const Asked& a : asked) {
            auto p = take(xcb_get_property_reply(c, a.pid, nullptr));
            auto k = take(xcb_get_property_reply(c, a.cls, nullptr));
            if (!p || p->format != 32 || xcb_get_property_value_length(p.get()) < 4) continue;
            const auto pid = static_cast<int>(*static_cast<const uint32_t*>(xcb_get_property_value(p.get())));
            if (pid <= 0 || !k || k->format != 8) continue;
            const std::string cls(static_cast<const char*>(xcb_get_property_value(k.get())),
                                  static_cast<std::size_t>(xcb_get_property_value_length(k.get())));
            // The instance name first; the class where the instance is empty.
            std::string name = cls.substr(0, cls.find('\0'));
            if (name.empty() && cls.find('\0') != std::string::npos) {
                name = cls.substr(cls.find('\0') + 1);
                name = name.substr(0, name.find('\0'));
            }
            if (name.empty() || !seen.insert(pid).second) continue;
            out.push_back({pid, identifier(name)});
        }
        return out;
    }
};

}  // namespace

RunningApps& x11_backend() {
    static X11RunningApps* backend = new X11RunningApps();  // lives for the whole process
    return *backend;
}

}  // namespace platform::apps
