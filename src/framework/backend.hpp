// What a window system must give the framework. Two implementations: gtk
// (GTK 3 + WebKitGTK, real windows) and headless (in-memory windows that record
// what was done, for unit tests).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace framework {

// Set once by the framework before the loop runs; the backend calls them on
// the main thread.
struct BackendCallbacks {
    // A page called a command; the backend answers through the responder
    // (which may be answered later, from any thread).
    std::function<void(const Invoke&, Responder)> invoke;
    // After the hook ran; for CloseRequested the backend closes the window
    // only when `prevent_close` stayed false.
    std::function<void(Window&, const WindowEvent&)> window_event;
    // Reopen: the user re-opened the running application. ExitRequested: the
    // system asks the application to quit (the framework then quits the loop).
    std::function<void(RunEvent)> run_event;
    // Optional to call: a window's page started loading a new document, so
    // the listeners the old document registered are gone.
    std::function<void(Window&)> page_loaded;
};

// The outcome of setting the application's icon.
enum class IconResult { Applied, LoadFailed, Unavailable };

class Backend {
public:
    virtual ~Backend() = default;
    virtual void set_callbacks(BackendCallbacks cb) = 0;
    // Called on the main thread once the loop runs, in the description's order.
    // The window is created hidden; the framework then calls show() on the
    // windows whose config says visible.
    virtual std::unique_ptr<Window> create_window(const WindowConfig& cfg, const AppDescription& desc) = 0;
    // Delivers an event to the page of one window (its listeners decide).
    // Called on the main thread, only for windows whose page listens to `event`.
    virtual void deliver_event(Window& w, std::string_view event, std::string_view payload_json) = 0;
    virtual void post(std::function<void()> fn) = 0;  // to the main thread
    virtual int run_loop() = 0;                       // until quit; returns its code
    virtual void quit(int code) = 0;                  // from any thread
    virtual bool is_main_thread() const = 0;
    // Sets the application's icon (every window's icon) from an image file;
    // on the main thread. A backend without application icons answers Unavailable.
    virtual IconResult set_app_icon(const std::filesystem::path&) { return IconResult::Unavailable; }
};

std::unique_ptr<Backend> make_headless_backend();
std::unique_ptr<Backend> make_gtk_backend(int* argc, char*** argv);

}  // namespace framework
