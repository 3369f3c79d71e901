// Our stand-in for a desktop web-view application framework: one application
// object that owns the windows, the managed state, the command bridge, global
// events, the main-thread queue and the asynchronous runtime. Every subsystem
// reaches them through the `App` handle it is given.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <concepts>
#include <type_traits>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/description.hpp"

namespace framework {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class App;
class Backend;

struct LogicalPosition {
    double x = 0, y = 0;
};
struct LogicalSize {
    double width = 0, height = 0;
};
struct PhysicalPosition {
    int x = 0, y = 0;
};
struct PhysicalSize {
    int width = 0, height = 0;
};
// A rectangle in logical pixels, relative to a window's top-left corner.
struct InputRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const InputRect&) const = default;
};

enum class WindowEventKind { Moved, Resized, Focused, CloseRequested, ScaleFactorChanged, Destroyed };

// One event of a window, handed to the window-event hook on the main thread.
struct WindowEvent {
    WindowEventKind kind;
    PhysicalPosition position;  // Moved
    PhysicalSize size;          // Resized
    bool focused = false;       // Focused
    double scale_factor = 1.0;  // ScaleFactorChanged
    // CloseRequested: the hook sets this to keep the window open.
    mutable bool prevent_close = false;
};

// A window created from the description. Changes must be made on the main
// thread (`App::run_on_main`); reads may come from any thread.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    virtual void unminimize() = 0;
    virtual void minimize() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_focused() const = 0;
    virtual void set_position(LogicalPosition) = 0;
    virtual void set_size(LogicalSize) = 0;
    virtual PhysicalPosition outer_position() const = 0;
    virtual PhysicalSize outer_size() const = 0;
    virtual PhysicalSize inner_size() const = 0;
    virtual double scale_factor() const = 0;
    virtual void set_ignore_cursor_events(bool ignore) = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() const = 0;
    virtual void toggle_maximize() = 0;
    virtual bool is_maximized() const = 0;
    // Begins a user move of the window from the current pointer position.
    virtual void start_dragging() = 0;
    // Limits where the window takes pointer input to `rects` (clicks elsewhere
    // reach what lies below); an empty list lets every click through. The last
    // of this and set_ignore_cursor_events decides. A backend without input
    // shapes takes input everywhere unless the list is empty.
    virtual void set_input_region(const std::vector<InputRect>& rects) { set_ignore_cursor_events(rects.empty()); }
    // Makes the window a floating panel: a utility window above the others, on
    // every workspace, out of the taskbar and pager, never taking the keyboard
    // focus. True when the window system was asked to treat it as a panel.
    virtual bool make_panel() { return false; }
    virtual const WindowConfig& config() const = 0;
};

// The reply to one command call; answered once (later answers are ignored).
// Copies share the one answer; when the last copy goes away unanswered the
// call is rejected with "command returned no reply", so a page never waits
// forever. Safe to answer from any thread.
//
// Values travel as JSON text so that records written by their own writers
// keep their field order (an untyped `Json` object writes its keys in byte
// order, an `OrderedJson` in insertion order).
class Responder {
public:
    // The answer: JSON text of the value, or the error text.
    using TextAnswer = std::function<void(std::expected<std::string, std::string>)>;

    Responder() = default;
    // A receiver of parsed values (tests; key order is then byte order).
    explicit Responder(std::function<void(std::expected<Json, std::string>)> fn);
    // A receiver of the JSON text as written.
    static Responder text(TextAnswer fn);

    void resolve(const Json& value) const;
    void resolve_ordered(const OrderedJson& value) const;
    // Only an `OrderedJson` itself picks this one (not a value convertible to both).
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, OrderedJson>
    void resolve(T&& value) const { resolve_ordered(value); }
    // `json_text` must be one JSON value.
    void resolve_text(std::string json_text) const;
    void reject(std::string error) const;
    void respond(std::expected<Json, std::string> result) const;
    void respond(std::expected<OrderedJson, std::string> result) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// One call from a page: which window, whether the page is the application's own.
struct Invoke {
    std::string window;
    std::string command;
    Json* args = nullptr;  // always an object; owned by the caller for the call's duration
    bool local_page = true;
};

using CommandHandler = std::function<void(App&, const Invoke&, Responder)>;
using SetupHook = std::function<void(App&)>;
using WindowEventHook = std::function<void(Window&, const WindowEvent&)>;
enum class RunEvent { Ready, Reopen, ExitRequested, Exit };
using RunEventHook = std::function<void(App&, RunEvent)>;

// A plugin: a name, and the commands it answers under "plugin:NAME|COMMAND".
// `handle` runs where `App::invoke` runs (the main thread for page calls) and
// answers a command it does not know with `unknown_command`. `init`, when set,
// runs once while the application is built, in registration order; an error
// fails the build.
struct Plugin {
    std::string name;
    std::function<void(App&, const Invoke&, std::string_view command, Responder)> handle;
    std::function<std::expected<void, std::string>(App&)> init;
};

// "Command plugin:NAME|CMD not found": the answer to a command a plugin lacks.
std::string unknown_command(std::string_view plugin, std::string_view command);

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppDescription& description() const;

    // Managed state, registered by type once; later registrations of a type are
    // refused (false). state<T>() ends the program with a diagnostic when T was
    // never registered; try_state<T>() answers null then.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return manage_any(std::type_index(typeid(T)), std::any(std::move(value)));
    }
    template <class T>
    T& state() {
        return *std::any_cast<std::shared_ptr<T>>(state_any(std::type_index(typeid(T))));
    }
    template <class T>
    std::shared_ptr<T> try_state() {
        auto* a = find_state_any(std::type_index(typeid(T)));
        return a ? std::any_cast<std::shared_ptr<T>>(*a) : nullptr;
    }
    std::vector<std::type_index> managed_order() const;  // registration order

    // Windows by label (null when no such window), in the description's order;
    // they exist from the ready event on (before the set-up hook runs).
    Window* window(std::string_view label);
    std::vector<Window*> windows();

    // A global event: delivered to the page of every window that listens to
    // `event` (see the page listeners below), in window order. Callable from
    // any thread; delivery happens on the main thread (at once when called there).
    // An event whose name breaks the naming rule (letters, digits, "-", "_",
    // ":" and "/" only) is refused: false, and nothing is sent.
    bool emit(std::string_view event, const Json& payload);
    bool emit_ordered(std::string_view event, const OrderedJson& payload);
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, OrderedJson>
    bool emit(std::string_view event, T&& payload) { return emit_ordered(event, payload); }
    // `payload_json` must be one JSON value.
    bool emit_text(std::string_view event, std::string payload_json);
    // The same for the one window `label` (nothing when it does not listen).
    void emit_to(std::string_view label, std::string_view event, const Json& payload);
    // A closure run on the main thread, in order. Dropped once the loop has ended.
    void run_on_main(std::function<void()> fn);
    bool is_main_thread() const;
    // Blocking work on the blocking pool of the process's runtime
    // (framework/async.hpp). The application waits for its running jobs when
    // it goes; jobs that have not started by then are dropped.
    void spawn_blocking(std::function<void()> fn);

    // A call from a page (the bridge of every backend ends here). Calls from a
    // page that is not the application's own are refused whatever the command.
    // "plugin:NAME|CMD" commands are checked against the ACL and go to their
    // plugin; all others go to the command handler. Runs the command on the
    // calling thread (the backends call it on the main thread).
    void invoke(const Invoke& call, Responder reply);

    // Page listeners ("plugin:event|listen"): which events each window's page
    // hears. Ids are unique over the application's life, starting at 1.
    std::uint32_t add_page_listener(std::string_view window, std::string_view event);
    void remove_page_listener(std::string_view window, std::string_view event, std::uint32_t id);
    bool page_listens(std::string_view window, std::string_view event) const;
    void clear_page_listeners(std::string_view window);  // the page was (re)loaded

    // The user re-opened the running application (a later launch handed over
    // to this one): the run-event hook sees Reopen on the main thread.
    // Callable from any thread.
    void reopen();

    // Ends the event loop: the run-event hook sees ExitRequested, then the loop
    // quits with `code` and `run` returns it after the hook saw Exit.
    void exit(int code);

    // See framework/paths.hpp for the rules; the identifier is the description's.
    std::filesystem::path data_dir() const;      // created on first use
    std::filesystem::path resource_dir() const;  // helpers in its bin/

    Backend& backend();
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class Builder;
    App();
    bool manage_any(std::type_index, std::any);
    std::any& state_any(std::type_index);
    std::any* find_state_any(std::type_index);
    std::unique_ptr<Impl> impl_;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder& plugin(Plugin p);
    template <class T>
    Builder& manage(std::shared_ptr<T> v) {
        pending_.push_back({std::type_index(typeid(T)), std::any(std::move(v))});
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    Builder& invoke_handler(CommandHandler handler);
    // Builds the application from the description on the given backend. Fails
    // on a plugin name or managed type given twice, or a failing plugin init.
    // The framework's own plugins "event", "app" and "window" are always there.
    std::expected<std::unique_ptr<App>, std::string> build(const AppDescription& desc,
                                                           std::unique_ptr<Backend> backend);

private:
    std::vector<Plugin> plugins_;
    std::vector<std::pair<std::type_index, std::any>> pending_;
    SetupHook setup_;
    WindowEventHook window_hook_;
    CommandHandler handler_;
};

// Runs the event loop on the calling thread, which becomes the main thread,
// until it ends. When the loop is ready: creates the description's windows
// (those with `create` set) in order, showing those marked visible; calls the
// set-up hook; then hands Ready to the hook. Afterwards every run event
// (Reopen, ExitRequested, Exit) goes to the hook and every window event to the
// window-event hook. Returns the exit code.
int run(App& app, RunEventHook on_run_event);

}  // namespace framework
