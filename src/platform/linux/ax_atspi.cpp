// The accessibility interface over AT-SPI 2 (libatspi).
//
// AT-SPI has no "focused element of an application" query: the focused
// element is found by a bounded search for the focused state below the
// application's active window. Text offsets arrive in code points and are
// converted to UTF-16 code units, the unit the readers clamp and cut in.
// Password fields never give their value. libatspi is not thread-safe, so
// every call into it holds one process-wide lock. A process that hosts GTK's
// accessibility bridge reads through the reader program instead
// (ax_reader.cpp).
#include <atspi/atspi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ax.hpp"
#include "platform/permissions.hpp"
#include "platform/workspace.hpp"

namespace platform::ax {

// The application element of a process through the reader program
// (ax_reader.cpp); none without a reader or when it has none.
ElementRef reader_application(int pid);

namespace {

std::recursive_mutex& atspi_lock() {
    static std::recursive_mutex m;
    return m;
}

// Bounds of the search for the focused element.
constexpr int FOCUS_MAX_DEPTH = 64;
constexpr int FOCUS_MAX_NODES = 5000;

// A process that serves its own accessibility bridge (every GTK program
// loads one) shares libatspi's bus connection with it: a blocking call from
// a worker thread would dispatch the bridge's incoming requests on that
// thread, outside the toolkit's main thread. Such a process never calls
// libatspi; it reads other applications through the reader program.
bool hosts_bridge() {
    static const bool yes = ::dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_init") != nullptr;
    return yes;
}

// Initialised on the first call that finds the bus reachable (libatspi
// would otherwise try to start a session bus of its own); a bus that comes
// later is still found. Under atspi_lock.
bool ready() {
    static bool ok = false;
    if (ok) return true;
    if (hosts_bridge()) return false;
    if (!permissions::accessibility_trusted()) return false;
    const int r = atspi_init();
    ok = r == 0 || r == 1;
    return ok;
}

void drop_error(GError*& e) {
    if (e) g_clear_error(&e);
}

std::string take_text(gchar* s) {
    if (!s) return {};
    std::string out(s);
    g_free(s);
    return out;
}

template <class T>
void unref(T* p) {
    if (p) g_object_unref(p);
}

AtspiRole role_of(AtspiAccessible* a) {
    GError* e = nullptr;
    const AtspiRole r = atspi_accessible_get_role(a, &e);
    if (e) {
        drop_error(e);
        return ATSPI_ROLE_INVALID;
    }
    return r;
}

bool has_state(AtspiAccessible* a, AtspiStateType s) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set) return false;
    const bool yes = atspi_state_set_contains(set, s);
    g_object_unref(set);
    return yes;
}

std::vector<AtspiAccessible*> children_of(AtspiAccessible* a) {
    std::vector<AtspiAccessible*> out;
    GError* e = nullptr;
    const gint n = atspi_accessible_get_child_count(a, &e);
    if (e || n <= 0) {
        drop_error(e);
        return out;
    }
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &e);
        drop_error(e);
        if (c) out.push_back(c);  // owned by the caller
    }
    return out;
}

bool is_window_role(AtspiRole r) {
    return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_ALERT;
}

// The whole text of a text element and whether it has the text interface.
std::optional<std::string> full_text(AtspiAccessible* a) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return std::nullopt;
    GError* e = nullptr;
    const gint n = atspi_text_get_character_count(t, &e);
    std::optional<std::string> out;
    if (!e) {
        gchar* s = atspi_text_get_text(t, 0, n, &e);
        if (!e && s)
            out = take_text(s);
        else if (s)
            g_free(s);
    }
    drop_error(e);
    g_object_unref(t);
    return out;
}

class AtspiElement;
ElementRef wrap(AtspiAccessible* owned, bool is_app = false);

class AtspiElement final : public Element {
public:
    AtspiElement(AtspiAccessible* owned, bool is_app) : a_(owned), is_app_(is_app) {}
    ~AtspiElement() override {
        std::lock_guard lock(atspi_lock());
        unref(a_);
    }

    std::optional<Value> attr(std::string_view name) override {
        std::lock_guard lock(atspi_lock());
        if (!a_) return std::nullopt;
        GError* e = nullptr;
        if (name == "AXRole") {
            const AtspiRole r = role_of(a_);
            if (r == ATSPI_ROLE_INVALID) return std::nullopt;
            return Value{role_name(take_text(atspi_role_get_name(r)))};
        }
        if (name == "AXTitle") {
            std::string s = take_text(atspi_accessible_get_name(a_, &e));
            if (e) return drop_error(e), std::nullopt;
            return Value{std::move(s)};
        }
        if (name == "AXDescription") {
            std::string s = take_text(atspi_accessible_get_description(a_, &e));
            if (e) return drop_error(e), std::nullopt;
            return Value{std::move(s)};
        }
        if (name == "AXValue") return value();
        if (name == "AXSelectedTextRange") return selected_range();
        if (name == "AXChildren") return elements(children_of(a_));
        if (name == "AXWindows") return windows();
        if (name == "AXFocusedWindow") {
            auto w = focused_window();
            if (!w) return std::nullopt;
            return Value{wrap(w)};
        }
        if (name == "AXFocusedUIElement") return focused_element();
        if (name == "AXPosition" || name == "AXSize") {
            AtspiComponent* c = atspi_accessible_get_component_iface(a_);
            if (!c) return std::nullopt;
            AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e);
            g_object_unref(c);
            if (e || !r) {
                drop_error(e);
                if (r) g_free(r);
                return std::nullopt;
            }
            Value v = name == "AXPosition" ? Value{Point{double(r->x), double(r->y)}}
                                           : Value{Size{double(r->width), double(r->height)}};
            g_free(r);
            return v;
        }
        if (name == "AXDOMClassList") {
            GHashTable* attrs = atspi_accessible_get_attributes(a_, &e);
            if (e || !attrs) {
                drop_error(e);
                if (attrs) g_hash_table_unref(attrs);
                return std::nullopt;
            }
            std::optional<Value> out;
            if (auto* cls = static_cast<const char*>(g_hash_table_lookup(attrs, "class")))
                out = Value{split_classes(cls)};
            g_hash_table_unref(attrs);
            return out;
        }
        if (name == "AXDocument") {
            AtspiDocument* d = atspi_accessible_get_document_iface(a_);
            if (!d) return std::nullopt;
            gchar key[] = "DocURL";
            gchar* url = atspi_document_get_document_attribute_value(d, key, &e);
            g_object_unref(d);
            if (e || !url) {
                drop_error(e);
                if (url) g_free(url);
                return std::nullopt;
            }
            return Value{take_text(url)};
        }
        return std::nullopt;
    }

    bool set_attr(std::string_view, bool) override { return false; }

    AtspiAccessible* raw() const { return a_; }

private:
    static Value elements(std::vector<AtspiAccessible*> owned) {
        std::vector<ElementRef> out;
        out.reserve(owned.size());
        for (AtspiAccessible* c : owned) out.push_back(wrap(c));
        return Value{std::move(out)};
    }

    std::optional<Value> value() {
        // A password field's content is never read, whatever the toolkit
        // would hand out.
        if (role_of(a_) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
        if (auto text = full_text(a_)) return Value{std::move(*text)};
        if (AtspiValue* v = atspi_accessible_get_value_iface(a_)) {
            GError* e = nullptr;
            const gdouble d = atspi_value_get_current_value(v, &e);
            g_object_unref(v);
            if (e) return drop_error(e), std::nullopt;
            return Value{static_cast<double>(d)};
        }
        return std::nullopt;
    }

    std::optional<Value> selected_range() {
        AtspiText* t = atspi_accessible_get_text_iface(a_);
        if (!t) return std::nullopt;
        GError* e = nullptr;
        gint start = -1, end = -1;
        const gint n = atspi_text_get_n_selections(t, &e);
        drop_error(e);
        if (n > 0) {
            AtspiRange* r = atspi_text_get_selection(t, 0, &e);
            drop_error(e);
            if (r) {
                start = std::min(r->start_offset, r->end_offset);
                end = std::max(r->start_offset, r->end_offset);
                g_free(r);
            }
        }
        if (start < 0) {
            start = end = atspi_text_get_caret_offset(t, &e);
            if (e) {
                drop_error(e);
                g_object_unref(t);
                return std::nullopt;
            }
        }
        g_object_unref(t);
        if (start < 0) return Value{Range{-1, 0}};  // no caret in this element
        const std::string text = role_of(a_) == ATSPI_ROLE_PASSWORD_TEXT ? std::string() : full_text(a_).value_or("");
        const std::int64_t loc = utf16_offset(text, start);
        const std::int64_t stop = utf16_offset(text, end);
        // Offsets past the end of the text keep their distance beyond it.
        const std::int64_t count = utf16_offset(text, INT64_MAX);
        const std::int64_t cps =
            static_cast<std::int64_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
        const std::int64_t loc16 = start > cps ? count + (start - cps) : loc;
        const std::int64_t end16 = end > cps ? count + (end - cps) : stop;
        return Value{Range{loc16, end16 - loc16}};
    }

    std::optional<Value> windows() {
        std::vector<AtspiAccessible*> out;
        for (AtspiAccessible* c : children_of(a_)) {
            if (is_window_role(role_of(c)))
                out.push_back(c);
            else
                g_object_unref(c);
        }
        return elements(std::move(out));
    }

    // The application's active window (owned), or null.
    AtspiAccessible* focused_window() {
        AtspiAccessible* found = nullptr;
        for (AtspiAccessible* c : children_of(a_)) {
            if (!found && has_state(c, ATSPI_STATE_ACTIVE))
                found = c;
            else
                g_object_unref(c);
        }
        return found;
    }

    std::optional<Value> focused_element() {
        // The active window first; without one, every window of the application.
        std::vector<AtspiAccessible*> roots;
        if (AtspiAccessible* w = focused_window())
            roots.push_back(w);
        else
            roots = children_of(a_);
        int nodes = 0;
        AtspiAccessible* found = nullptr;
        for (AtspiAccessible* r : roots) {
            if (!found) found = search_focused(r, 0, nodes);
            g_object_unref(r);
        }
        if (!found) return std::nullopt;
        return Value{wrap(found)};
    }

    // Depth-first search for the focused state; returns an owned reference.
    static AtspiAccessible* search_focused(AtspiAccessible* a, int depth, int& nodes) {
        if (depth > FOCUS_MAX_DEPTH || nodes >= FOCUS_MAX_NODES) return nullptr;
        ++nodes;
        AtspiStateSet* set = atspi_accessible_get_state_set(a);
        bool focused = false, showing = true;
        if (set) {
            focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
            showing = depth == 0 || atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
            g_object_unref(set);
        }
        if (focused) return static_cast<AtspiAccessible*>(g_object_ref(a));
        // Hidden subtrees hold no focus; the node budget bounds huge lists.
        if (!showing) return nullptr;
        AtspiAccessible* found = nullptr;
        for (AtspiAccessible* c : children_of(a)) {
            if (!found) found = search_focused(c, depth + 1, nodes);
            g_object_unref(c);
        }
        return found;
    }

    AtspiAccessible* a_;
    bool is_app_;
};

ElementRef wrap(AtspiAccessible* owned, bool is_app) { return std::make_shared<AtspiElement>(owned, is_app); }

// The application element (owned) of a process, or null.
AtspiAccessible* application_of(int pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    for (AtspiAccessible* app : children_of(desktop)) {
        GError* e = nullptr;
        const guint p = found ? 0 : atspi_accessible_get_process_id(app, &e);
        drop_error(e);
        if (!found && p == static_cast<guint>(pid)) {
            // libatspi's own cache stays on: it is kept current by the events
            // each call dispatches while it waits, and its event handlers
            // must not have to ask the bus again from inside that dispatch
            // (they would wait on the connection they are dispatching).
            found = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

ElementRef x11_application(int pid);

// An application's element as a process hosting the bridge reads it: through
// the reader, except for this process's own windows, which the reader would
// ask this process's bridge about while it may be waiting on the reader.
ElementRef bridged_application(int pid) {
    if (pid != ::getpid())
        if (auto app = reader_application(pid)) return app;
    return x11_application(pid);
}

class SystemWide final : public Element {
public:
    std::optional<Value> attr(std::string_view name) override {
        if (name != "AXFocusedApplication") return std::nullopt;
        auto front = workspace::current().frontmost_application();
        if (!front || !front->pid) return std::nullopt;
        if (hosts_bridge()) return Value{bridged_application(*front->pid)};
        std::lock_guard lock(atspi_lock());
        if (!ready()) return std::nullopt;
        AtspiAccessible* app = application_of(*front->pid);
        if (!app) return Value{x11_application(*front->pid)};
        return Value{wrap(app, true)};
    }
    bool set_attr(std::string_view, bool) override { return false; }
};

// An application that the accessibility bus does not know (a toolkit
// without AT-SPI support): its frontmost window as the window system
// describes it, with no elements inside.
class X11Window final : public Element {
public:
    explicit X11Window(workspace::FrontmostApp app) : app_(std::move(app)) {}
    std::optional<Value> attr(std::string_view name) override {
        if (name == "AXRole") return Value{std::string("AXWindow")};
        if (name == "AXTitle") return Value{app_.window_title};
        if (name == "AXPosition" && app_.frame) return Value{Point{double(app_.frame->x), double(app_.frame->y)}};
        if (name == "AXSize" && app_.frame) return Value{Size{double(app_.frame->width), double(app_.frame->height)}};
        return std::nullopt;
    }
    bool set_attr(std::string_view, bool) override { return false; }

private:
    workspace::FrontmostApp app_;
};

class X11App final : public Element {
public:
    explicit X11App(workspace::FrontmostApp app) : app_(app), window_(std::make_shared<X11Window>(std::move(app))) {}
    std::optional<Value> attr(std::string_view name) override {
        if (name == "AXRole") return Value{std::string("AXApplication")};
        if (name == "AXTitle") return Value{app_.name};
        if (name == "AXFocusedWindow") return Value{ElementRef(window_)};
        if (name == "AXWindows") return Value{std::vector<ElementRef>{window_}};
        return std::nullopt;
    }
    bool set_attr(std::string_view, bool) override { return false; }

private:
    workspace::FrontmostApp app_;
    ElementRef window_;
};

// The window system's element for `pid` when it is the frontmost process.
ElementRef x11_application(int pid) {
    auto front = workspace::current().frontmost_application();
    if (!front || front->pid != pid) return nullptr;
    return std::make_shared<X11App>(std::move(*front));
}

class AtspiAx final : public Ax {
public:
    bool trusted(bool prompt) override {
        return prompt ? permissions::accessibility_trusted_with_prompt() : permissions::accessibility_trusted();
    }

    std::optional<AppInfo> frontmost() override {
        auto front = workspace::current().frontmost_application();
        if (!front) return std::nullopt;
        return AppInfo{front->pid, front->bundle_id, front->name};
    }

    ElementRef application(int pid) override {
        if (hosts_bridge()) return bridged_application(pid);
        std::lock_guard lock(atspi_lock());
        if (!ready()) return nullptr;
        AtspiAccessible* app = application_of(pid);
        if (!app) return x11_application(pid);
        return wrap(app, true);
    }

    ElementRef system_wide() override { return std::make_shared<SystemWide>(); }
};

}  // namespace

Ax& atspi_backend() {
    static AtspiAx* backend = new AtspiAx();  // lives for the whole process
    return *backend;
}

}  // namespace platform::ax
