// The workspace on X11, over its own xcb connection: every reply or error
// comes back to the caller, so a window that vanishes between two requests
// is an absent answer, never a process-wide X error handler call.
#include <poll.h>
#include <xcb/randr.h>
#include <xcb/xinput.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/workspace.hpp"

namespace platform::workspace {
namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> take(T* p) {
    return Reply<T>(p, &std::free);
}

// Physical pixels per logical point: what GTK scales its windows by.
double gdk_scale() {
    const char* v = std::getenv("GDK_SCALE");
    if (!v || !*v) return 1.0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (end && *end == '\0' && n >= 1 && n <= 16) ? static_cast<double>(n) : 1.0;
}

std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The pointer on an xcb connection of its own (one query per read). Where
// the server has XInput 2, the connection also receives the raw motion of the
// pointer, so a wait for motion sleeps in poll() until the pointer moves.
// A new connection to the display that DISPLAY names and its preferred
// screen; none when there is no display or it cannot be reached.
std::optional<std::pair<xcb_connection_t*, xcb_screen_t*>> connect_display() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    int preferred = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &preferred);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return std::nullopt;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < preferred && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    return std::pair{c, it.data};
}

class X11PointerReader final : public PointerReader {
public:
    ~X11PointerReader() override {
        if (conn_) xcb_disconnect(conn_);
    }

    bool wait_for_motion(std::chrono::milliseconds limit) override {
        if (!connect() || !raw_motion_) return true;
        if (drain()) return true;
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (n < 0) return true;  // interrupted: look again
        return drain() || xcb_connection_has_error(conn_);
    }

    std::optional<Point> read() override {
        if (!connect()) return std::nullopt;
        auto r = take(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
        if (!r) return std::nullopt;
        return Point{static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
    }

private:
    // A broken connection is dropped and made again on the next read.
    bool connect() {
        if (conn_ && xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
        }
        if (conn_) return true;
        auto opened = connect_display();
        if (!opened) return false;
        conn_ = opened->first;
        xcb_screen_t* screen = opened->second;
        root_ = screen->root;
        raw_motion_ = select_raw_motion();
        return true;
    }

    // Asks for the raw motion of every master pointer at the root window.
    bool select_raw_motion() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_input_id);
        if (!ext || !ext->present) return false;
        auto v = take(xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr));
        if (!v || v->major_version < 2) return false;
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{};
        mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        mask.head.mask_len = 1;
        mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
        xcb_generic_error_t* err =
            xcb_request_check(conn_, xcb_input_xi_select_events_checked(conn_, root_, 1, &mask.head));
        if (err) {
            std::free(err);
            return false;
        }
        return true;
    }

    // Takes every event that arrived; true when there was one.
    bool drain() {
        bool any = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            std::free(e);
            any = true;
        }
        return any;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool raw_motion_ = false;
};

class X11Workspace final : public Workspace {
public:
    std::unique_ptr<PointerReader> pointer_reader() override { return std::make_unique<X11PointerReader>(); }

    ~X11Workspace() override {
        if (conn_) xcb_disconnect(conn_);
    }

    std::optional<std::vector<Screen>> screens() override {
        std::lock_guard lock(mu_);
        if (!connect()) return std::nullopt;
        // The three questions go out together: one wait for their answers.
        Pending pending = ask_screens();
        std::vector<Screen> out = monitors(pending.monitors);
        if (out.empty()) {
            // No RandR monitors: the whole root window is one screen.
            Screen s;
            s.name = "root";
            s.frame = {0, 0, root_->width_in_pixels, root_->height_in_pixels};
            s.primary = true;
            out.push_back(std::move(s));
        }
        // X servers need not name a primary monitor; the first one is then.
        if (std::none_of(out.begin(), out.end(), [](const Screen& s) { return s.primary; })) out.front().primary = true;
        const auto area = work_area(pending);
        const double scale = gdk_scale();
        for (auto& s : out) {
            s.scale = scale;
            if (area) s.work_area = intersect(*area, s.frame);
        }
        return out;
    }

    std::optional<Point> cursor_position() override {
        std::lock_guard lock(mu_);
        if (!connect()) return std::nullopt;
        auto r = take(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_->root), nullptr));
        if (!r) return std::nullopt;
        return Point{static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
    }

    std::optional<Rect> frontmost_window_frame() override {
        std::lock_guard lock(mu_);
        if (!connect()) return std::nullopt;
        auto active = cardinals(root_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
        if (active.empty() || active[0] == 0) return std::nullopt;
        return frame_of(active[0]);
    }

    std::optional<FrontmostApp> frontmost_application() override {
        std::lock_guard lock(mu_);
        if (!connect()) return std::nullopt;
        xcb_window_t w = 0;
        auto active = cardinals(root_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
        if (!active.empty() && active[0] != 0) {
            w = active[0];
        } else {
            // No window manager: the input focus says which window is in front.
            auto focus = take(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
            if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
                focus->focus == root_->root)
                return std::nullopt;
            w = focus->focus;
        }
        // The focus may sit on a child of the client's top-level window: climb
        // to the window that carries the client's class.
        const xcb_window_t client = client_window(w);
        FrontmostApp app;
        auto pid = cardinals(client, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
        if (!pid.empty() && pid[0] > 0) app.pid = static_cast<int>(pid[0]);
        const std::string cls = property_text(client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // "instance\0class\0": the class is the application's name.
        const auto nul = cls.find('\0');
        if (nul != std::string::npos) {
            std::string name = cls.substr(nul + 1);
            if (const auto end = name.find('\0'); end != std::string::npos) name.resize(end);
            app.name = name.empty() ? cls.substr(0, nul) : name;
        } else {
            app.name = cls;
        }
        app.bundle_id = app.name;
        for (char& c : app.bundle_id)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        app.window_title = property_text(client, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        if (app.window_title.empty())
            app.window_title = latin1_to_utf8(property_text(client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
        app.frame = frame_of(client);
        return app;
    }

private:
    // Under mu_. The outer frame of `w` in root coordinates.
    std::optional<Rect> frame_of(xcb_window_t w) {
        auto geo = take(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr));
        if (!geo) return std::nullopt;
        auto at = take(
            xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_->root, 0, 0), nullptr));
        if (!at) return std::nullopt;
        Rect r{at->dst_x, at->dst_y, geo->width, geo->height};
        // The window manager's frame around the client: left, right, top, bottom.
        auto ext = cardinals(w, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
        if (ext.size() == 4) {
            r.x -= static_cast<int>(ext[0]);
            r.y -= static_cast<int>(ext[2]);
            r.width += static_cast<int>(ext[0] + ext[1]);
            r.height += static_cast<int>(ext[2] + ext[3]);
        }
        return r;
    }

    // Under mu_. `w` or the nearest ancestor below the root that has a
    // WM_CLASS; `w` itself when none has.
    xcb_window_t client_window(xcb_window_t w) {
        xcb_window_t at = w;
        for (int depth = 0; depth < 32 && at != XCB_NONE && at != root_->root; ++depth) {
            if (!property_text(at, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).empty()) return at;
            auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, at), nullptr));
            if (!tree) break;
            at = tree->parent;
        }
        return w;
    }

    // Under mu_. A text property of 8-bit items (at most 64 KiB); empty when
    // absent or of another type.
    std::string property_text(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        if (prop == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return {};
        auto r = take(xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, type, 0, 16384), nullptr));
        if (!r || r->format != 8 || r->type != type) return {};
        const int n = xcb_get_property_value_length(r.get());
        return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<std::size_t>(n));
    }

    static std::string latin1_to_utf8(const std::string& in) {
        std::string out;
        for (unsigned char c : in) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }

    // Under mu_. A broken connection is dropped and made again on the next call.
    bool connect() {
        if (conn_ && xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            atoms_.clear();
            names_.clear();
        }
        if (conn_) return true;
        auto opened = connect_display();
        if (!opened) return false;
        conn_ = opened->first;
        xcb_screen_t* screen = opened->second;
        root_ = screen;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_randr_id);
        randr_ = false;
        if (ext && ext->present) {
            auto v = take(xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
            randr_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
        }
        return true;
    }

    xcb_atom_t atom(std::string_view name) {
        for (const auto& [n, a] : atoms_)
            if (n == name) return a;
        auto r = take(xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        if (r) atoms_.emplace_back(std::string(name), a);
        return a;
    }

    // Up to `count` 32-bit items of a property of the given type.
    std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t count) {
        if (prop == XCB_ATOM_NONE) return {};
        return cardinals_of(xcb_get_property(conn_, 0, w, prop, type, 0, count), type);
    }
    std::vector<uint32_t> cardinals_of(xcb_get_property_cookie_t cookie, xcb_atom_t type) {
        auto r = take(xcb_get_property_reply(conn_, cookie, nullptr));
        if (!r || r->format != 32 || r->type != type) return {};
        const int n = xcb_get_property_value_length(r.get()) / 4;
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        return std::vector<uint32_t>(v, v + n);
    }

    // The requests of one reading of the screens, sent before any answer is read.
    struct Pending {
        std::optional<xcb_randr_get_monitors_cookie_t> monitors;
        std::optional<xcb_get_property_cookie_t> work_area, desktop;
    };

    Pending ask_screens() {
        Pending p;
        if (randr_) p.monitors = xcb_randr_get_monitors(conn_, root_->root, 1);
        const xcb_atom_t area = atom("_NET_WORKAREA"), desktop = atom("_NET_CURRENT_DESKTOP");
        if (area != XCB_ATOM_NONE)
            p.work_area = xcb_get_property(conn_, 0, root_->root, area, XCB_ATOM_CARDINAL, 0, 4 * 64);
        if (desktop != XCB_ATOM_NONE)
            p.desktop = xcb_get_property(conn_, 0, root_->root, desktop, XCB_ATOM_CARDINAL, 0, 1);
        return p;
    }

    // A monitor's name; names are atoms, kept once read.
    std::string atom_name(xcb_atom_t a) {
        for (const auto& [id, name] : names_)
            if (id == a) return name;
        auto name = take(xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr));
        if (!name) return {};
        std::string text(xcb_get_atom_name_name(name.get()),
                         static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
        names_.emplace_back(a, text);
        return text;
    }

    std::vector<Screen> monitors(const std::optional<xcb_randr_get_monitors_cookie_t>& cookie) {
        std::vector<Screen> out;
        if (!cookie) return out;
        auto r = take(xcb_randr_get_monitors_reply(conn_, *cookie, nullptr));
        if (!r) return out;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            Screen s;
            s.frame = {m->x, m->y, m->width, m->height};
            s.primary = m->primary != 0;
            s.name = atom_name(m->name);
            out.push_back(std::move(s));
        }
        return out;
    }

    // The EWMH work area of the current desktop.
    std::optional<Rect> work_area(const Pending& p) {
        const auto all = p.work_area ? cardinals_of(*p.work_area, XCB_ATOM_CARDINAL) : std::vector<uint32_t>{};
        const auto current = p.desktop ? cardinals_of(*p.desktop, XCB_ATOM_CARDINAL) : std::vector<uint32_t>{};
        if (all.size() < 4) return std::nullopt;
        std::size_t desktop = 0;
        if (!current.empty() && (current[0] + 1) * 4 <= all.size()) desktop = current[0];
        const uint32_t* a = all.data() + desktop * 4;
        return Rect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    }

    std::mutex mu_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* root_ = nullptr;
    bool randr_ = false;
    std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
    std::vector<std::pair<xcb_atom_t, std::string>> names_;
};

}  // namespace

std::unique_ptr<Workspace> open_x11() { return std::make_unique<X11Workspace>(); }

Workspace& system() {
    static X11Workspace* w = new X11Workspace();  // lives for the whole process
    return *w;
}

}  // namespace platform::workspace
