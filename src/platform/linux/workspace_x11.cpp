// The workspace on X11, over its own xcb connection: every reply or error
// comes back to the caller, so a window that vanishes between two requests
// is an absent answer, never a process-wide X error handler call.
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xinput.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/workspace.hpp"
#include "platform/linux/xcb.hpp"

namespace platform::workspace {
namespace {

using xcb::Reply;
using xcb::take;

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
        const bool moved = std::exchange(moved_, false);
        if (drain() || moved) return true;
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

    // The window is found once (and again after it has gone), its crossings
    // selected on this connection; whether the pointer is inside then follows
    // from them. Where it cannot be found, the answer is false: the caller
    // keeps asking where the pointer is.
    bool outside_window(std::string_view role) override {
        if (!connect() || !raw_motion_) return false;
        if (drain()) {
            moved_ = true;  // the next wait ends at once
            return false;
        }
        if (watched_ == XCB_NONE || role != watched_role_) {
            const auto now = std::chrono::steady_clock::now();
            if (role == watched_role_ && now < next_lookup_) return false;
            watched_role_ = std::string(role);
            next_lookup_ = now + kLookupPause;
            if (!watch(find_window(role))) return false;
        }
        return !inside_;
    }

private:
    static constexpr auto kLookupPause = std::chrono::seconds(5);

    // A broken connection is dropped and made again on the next read.
    bool connect() {
        if (conn_ && xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            watched_ = XCB_NONE;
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

    xcb_atom_t atom(std::string_view name) {
        auto r = take(xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
        return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // The top-level window of this process with the role `role` (its
    // WM_WINDOW_ROLE), among the root's children and the window manager's
    // clients; none when there is none.
    xcb_window_t find_window(std::string_view role) {
        const xcb_atom_t role_atom = atom("WM_WINDOW_ROLE"), pid_atom = atom("_NET_WM_PID");
        const xcb_atom_t clients_atom = atom("_NET_CLIENT_LIST");
        if (role_atom == XCB_ATOM_NONE || pid_atom == XCB_ATOM_NONE) return XCB_NONE;
        std::vector<xcb_window_t> candidates;
        if (auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr))) {
            const xcb_window_t* kids = xcb_query_tree_children(tree.get());
            candidates.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
        }
        if (clients_atom != XCB_ATOM_NONE) {
            auto list = take(xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, root_, clients_atom, XCB_ATOM_WINDOW, 0, 4096), nullptr));
            if (list && list->format == 32) {
                const auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
                candidates.insert(candidates.end(), v, v + xcb_get_property_value_length(list.get()) / 4);
            }
        }
        // Every question goes out before the first answer is read.
        struct Asked {
            xcb_window_t window;
            xcb_get_property_cookie_t role, pid;
        };
        std::vector<Asked> asked;
        asked.reserve(candidates.size());
        for (xcb_window_t w : candidates)
            asked.push_back({w, xcb_get_property(conn_, 0, w, role_atom, XCB_ATOM_STRING, 0, 64),
                             xcb_get_property(conn_, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1)});
        const auto me = static_cast<uint32_t>(::getpid());
        xcb_window_t found = XCB_NONE;
        for (const Asked& a : asked) {
            auto r = take(xcb_get_property_reply(conn_, a.role, nullptr));
            auto p = take(xcb_get_property_reply(conn_, a.pid, nullptr));
            if (found != XCB_NONE || !r || !p || r->format != 8 || p->format != 32 ||
                xcb_get_property_value_length(p.get()) < 4)
                continue;
            const std::string_view text(static_cast<const char*>(xcb_get_property_value(r.get())),
                                        static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
            if (text == role && *static_cast<const uint32_t*>(xcb_get_property_value(p.get())) == me) found = a.window;
        }
        return found;
    }

    // Follows the pointer's crossings of `w` from now on; false when it
    // cannot. Whether the pointer is inside now: outside when the root's
    // child under the pointer is not the window's top-level ancestor.
    bool watch(xcb_window_t w) {
        watched_ = XCB_NONE;
        if (w == XCB_NONE) return false;
        const uint32_t mask = XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                              XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_generic_error_t* err =
            xcb_request_check(conn_, xcb_change_window_attributes_checked(conn_, w, XCB_CW_EVENT_MASK, &mask));
        if (err) {
            std::free(err);
            return false;
        }
        xcb_window_t top = w;
        for (int depth = 0; depth < 32; ++depth) {
            auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, top), nullptr));
            if (!tree) return false;
            if (tree->parent == root_ || tree->parent == XCB_NONE) break;
            top = tree->parent;
        }
        const xcb_query_pointer_cookie_t asked = xcb_query_pointer(conn_, root_);
        auto r = take(xcb_query_pointer_reply(conn_, asked, nullptr));
        if (!r) return false;
        watched_ = w;
        inside_ = r->same_screen && r->child == top;
        // Crossings from before the answer are older than it.
        since_ = asked.sequence;
        drain();
        return true;
    }

    // Takes every event that arrived, following the watched window's
    // crossings; true when there was one.
    bool drain() {
        bool any = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            follow(e);
            std::free(e);
            any = true;
        }
        return any;
    }

    void follow(const xcb_generic_event_t* e) {
        if (watched_ == XCB_NONE) return;
        const uint8_t type = e->response_type & 0x7f;
        if (type == 0) {
            // The watched window has gone: find it again when asked.
            if (reinterpret_cast<const xcb_generic_error_t*>(e)->resource_id == watched_) watched_ = XCB_NONE;
            return;
        }
        if (static_cast<int32_t>(e->full_sequence - since_) < 0) return;
        if (type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY) {
            const auto* c = reinterpret_cast<const xcb_enter_notify_event_t*>(e);
            if (c->event != watched_) return;
            if (type == XCB_ENTER_NOTIFY)
                inside_ = true;
            else if (c->detail != XCB_NOTIFY_DETAIL_INFERIOR && c->mode != XCB_NOTIFY_MODE_GRAB)
                // A grab moves no pointer: left for the grab, it may still be inside.
                inside_ = false;
        } else if (type == XCB_MOTION_NOTIFY) {
            if (reinterpret_cast<const xcb_motion_notify_event_t*>(e)->event == watched_) inside_ = true;
        } else if (type == XCB_DESTROY_NOTIFY) {
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window == watched_) watched_ = XCB_NONE;
        }
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool raw_motion_ = false;
    // The window whose crossings this connection follows, and what they say.
    xcb_window_t watched_ = XCB_NONE;
    std::string watched_role_;
    bool inside_ = true;
    // Events taken by outside_window, for the next wait_for_motion.
    bool moved_ = false;
    uint32_t since_ = 0;
    std::chrono::steady_clock::time_point next_lookup_{};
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
        read_active_ = active.empty() ? XCB_NONE : active[0];
        if (read_active_ == XCB_NONE) return std::nullopt;
        return frame_of(read_active_);
    }

    // The answers depend on the root window's size and properties (work
    // area, current desktop, active window), the RandR monitors, and the
    // frame of the active window last read: its size, place, frame extents
    // and those of its ancestors. All of them send events when they change.
    bool wait_for_change(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mu_);
        if (!connect()) return true;
        if (!watching_) {
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(conn_, root_->root, XCB_CW_EVENT_MASK, &mask);
            if (randr_)
                xcb_randr_select_input(conn_, root_->root,
                                       XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
            xcb_flush(conn_);
            watching_ = true;
            return true;  // what changed before the selection went unseen
        }
        if (read_active_ != watched_active_) {
            watch_active();
            return true;  // the window may have moved before it was watched
        }
        if (changed()) return true;
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        lock.unlock();
        const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
        lock.lock();
        if (n < 0 || !conn_) return true;
        return changed() || xcb_connection_has_error(conn_);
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
    // Under mu_. Follows the active window last read and its ancestors, and
    // no longer the one before.
    void watch_active() {
        const uint32_t none = 0;
        for (xcb_window_t w : watched_chain_) xcb_change_window_attributes(conn_, w, XCB_CW_EVENT_MASK, &none);
        watched_chain_.clear();
        watched_active_ = read_active_;
        for (xcb_window_t w = watched_active_; w != XCB_NONE && w != root_->root && watched_chain_.size() < 32;) {
            const uint32_t mask =
                XCB_EVENT_MASK_STRUCTURE_NOTIFY | (w == watched_active_ ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0);
            xcb_change_window_attributes(conn_, w, XCB_CW_EVENT_MASK, &mask);
            watched_chain_.push_back(w);
            auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
            if (!tree) break;
            w = tree->parent;
        }
        xcb_flush(conn_);
    }

    // Under mu_. Takes every event that arrived; true when one may change an
    // answer (other properties of the root window come and go often).
    bool changed() {
        bool any = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                if (p->window != root_->root || p->atom == atom("_NET_WORKAREA") ||
                    p->atom == atom("_NET_CURRENT_DESKTOP") || p->atom == atom("_NET_ACTIVE_WINDOW"))
                    any = true;
            } else {
                any = true;
            }
            std::free(e);
        }
        return any;
    }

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
        watching_ = false;
        watched_chain_.clear();
        watched_active_ = XCB_NONE;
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
    // What wait_for_change follows: the active window frontmost_window_frame
    // read last, the one followed, and it with its ancestors.
    bool watching_ = false;
    xcb_window_t read_active_ = XCB_NONE;
    xcb_window_t watched_active_ = XCB_NONE;
    std::vector<xcb_window_t> watched_chain_;
};

}  // namespace

std::unique_ptr<Workspace> open_x11() { return std::make_unique<X11Workspace>(); }

Workspace& system() {
    static X11Workspace* w = new X11Workspace();  // lives for the whole process
    return *w;
}

}  // namespace platform::workspace
