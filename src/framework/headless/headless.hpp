// The headless window backend: in-memory windows that record what the program
// did to them, and a main thread that runs a plain task queue. Every unit test
// that touches windows, events or commands runs the application on it.
//
// Operations recorded per window, in order (numbers in shortest form):
//   "show", "hide", "set_focus", "minimize", "unminimize",
//   "set_position X,Y", "set_size W,H"            (logical points)
//   "ignore_cursor_events true|false", "always_on_top true|false",
//   "fullscreen true|false", "toggle_maximize", "start_dragging",
//   "input_region X,Y,W,H;X,Y,W,H" ("input_region" alone when empty), "panel",
//   "close"                                        (a close that was not prevented)
// State changes that come from the "user" (fire_window_event) are applied to
// the window's state but are not operations of the program.
//
// The headless screen is 1440 x 900 logical points at scale factor 1;
// centred windows are placed on it when created, the others at 0,0.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace framework {

class HeadlessBackend;

// One event delivered to a window's page.
struct DeliveredEvent {
    std::string event;
    Json payload;
    std::string text = {};  // the payload as sent, keys in the sender's order
    bool operator==(const DeliveredEvent& o) const { return event == o.event && payload == o.payload; }
};

class HeadlessWindow : public Window {
public:
    HeadlessWindow(HeadlessBackend& backend, const WindowConfig& cfg, LogicalPosition at);
    ~HeadlessWindow() override;

    const std::string& label() const override { return label_; }
    void show() override;
    void hide() override;
    void set_focus() override;
    void unminimize() override;
    void minimize() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_focused() const override;
    void set_position(LogicalPosition) override;
    void set_size(LogicalSize) override;
    PhysicalPosition outer_position() const override;
    PhysicalSize outer_size() const override;
    PhysicalSize inner_size() const override;
    double scale_factor() const override;
    void set_ignore_cursor_events(bool ignore) override;
    void set_always_on_top(bool on) override;
    void set_fullscreen(bool on) override;
    bool is_fullscreen() const override;
    void toggle_maximize() override;
    bool is_maximized() const override;
    void start_dragging() override;
    void set_input_region(const std::vector<InputRect>& rects) override;
    bool make_panel() override;
    const WindowConfig& config() const override { return config_; }

    // What tests read.
    std::vector<std::string> ops() const;                      // operations, in order
    std::vector<DeliveredEvent> events() const;                // delivered to the page, in order
    std::vector<Json> payloads(std::string_view event) const;  // of one event name
    void clear_records();                                      // forget ops and events so far
    LogicalPosition logical_position() const;
    LogicalSize logical_size() const;
    bool ignores_cursor_events() const;
    // The input region last set (none when set_ignore_cursor_events came later).
    std::optional<std::vector<InputRect>> input_region() const;
    bool is_always_on_top() const;
    bool is_closed() const;

private:
    friend class HeadlessBackend;
    void record(std::string op);  // under the backend's lock

    HeadlessBackend& backend_;
    WindowConfig config_;
    std::string label_;
    // Guarded by the backend's mutex.
    std::vector<std::string> ops_;
    std::vector<DeliveredEvent> events_;
    LogicalPosition position_;
    LogicalSize size_;
    double scale_ = 1.0;
    bool visible_ = false, focused_ = false, minimized_ = false, maximized_ = false;
    bool fullscreen_ = false, ignore_cursor_ = false, always_on_top_ = false, closed_ = false;
    std::optional<std::vector<InputRect>> input_region_;
};

class HeadlessBackend : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    void set_callbacks(BackendCallbacks cb) override;
    std::unique_ptr<Window> create_window(const WindowConfig& cfg, const AppDescription& desc) override;
    void deliver_event(Window& w, std::string_view event, std::string_view payload_json) override;
    void post(std::function<void()> fn) override;
    int run_loop() override;
    void quit(int code) override;
    bool is_main_thread() const override;
    // Records the path (see app_icon) and answers Applied.
    IconResult set_app_icon(const std::filesystem::path& path) override;
    std::optional<std::filesystem::path> app_icon() const;

    // Windows in creation order (null when no such window).
    HeadlessWindow* window(std::string_view label);
    std::vector<std::string> created() const;
    // Window operations made off the main thread ("label: op"); should stay empty.
    std::vector<std::string> off_main_ops() const;

    // Must be called from a thread other than the main thread. Each waits
    // until the main thread has handled it.
    // A call from the page of window `label`; returns the command's answer
    // (or "no reply within 30 s" when none came).
    std::expected<Json, std::string> simulate_invoke(std::string_view label, std::string_view command,
                                                     Json args = Json::object(), bool local_page = true);
    // A window event from the "user": applied to the window's state (Moved,
    // Resized, Focused, ScaleFactorChanged), handed to the window-event hook;
    // a CloseRequested the hook did not prevent closes the window and is
    // followed by Destroyed. Returns the event as the hook left it.
    WindowEvent fire_window_event(std::string_view label, WindowEvent event);
    void fire_reopen();                             // the user re-opened the running application
    void fire_exit_requested();                     // the system asks the application to quit
    void fire_page_loaded(std::string_view label);  // the page was reloaded
    // Runs `fn` on the main thread and waits for it.
    void run_and_wait(std::function<void()> fn);
    // Waits until the main queue is empty and nothing runs on it (returns at
    // once when the loop has ended).
    void wait_idle();

    bool loop_running() const;

private:
    friend class HeadlessWindow;
    mutable std::mutex mu_;  // queue, loop state and every window's records
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool quit_ = false;
    bool running_ = false;
    int code_ = 0;
    std::thread::id main_id_;
    BackendCallbacks cb_;
    std::vector<HeadlessWindow*> windows_;  // owned by the App
    std::vector<std::string> off_main_;
    std::optional<std::filesystem::path> icon_;
};

namespace testing {

// A description like the application's: windows "main" (hidden, centred,
// 1120 x 760, focus on show), "pill" (visible, 480 x 260, always on top) and
// "meetingpill" (hidden, 560 x 150), version "0.2.0", name "CorvoLin",
// identifier "com.corvolin.app", and the application's generated ACL.
const AppDescription& test_description();

// An application on the headless backend, its loop running on a background
// thread. After construction the windows exist and the set-up hook has run.
class HeadlessApp {
public:
    // `configure` adds plugins, state and hooks to the builder before the
    // application is built. Throws std::runtime_error when the build fails.
    explicit HeadlessApp(const AppDescription& desc = test_description(), std::function<void(Builder&)> configure = {},
                         RunEventHook on_run_event = {});
    ~HeadlessApp();  // stops the loop
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    App& app() { return *app_; }
    HeadlessBackend& backend() { return *backend_; }
    HeadlessWindow& window(std::string_view label);  // throws when missing

    void wait_idle() { backend_->wait_idle(); }
    void on_main(std::function<void()> fn) { backend_->run_and_wait(std::move(fn)); }
    std::expected<Json, std::string> invoke(std::string_view window, std::string_view command,
                                            Json args = Json::object(), bool local_page = true) {
        return backend_->simulate_invoke(window, command, std::move(args), local_page);
    }
    // Quits the loop (if still running) and waits for `run` to return; its exit code.
    int stop();

private:
    std::unique_ptr<App> app_;
    HeadlessBackend* backend_ = nullptr;  // owned by the App
    std::thread loop_;
    int code_ = 0;
    bool stopped_ = false;
};

}  // namespace testing
}  // namespace framework
