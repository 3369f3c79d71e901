#include "framework/headless/headless.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>

#include "framework/acl.hpp"

namespace framework {

namespace {
constexpr LogicalSize kScreen{1440, 900};

std::string num(double v) {
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string("?");
}
std::string flag(bool b) { return b ? "true" : "false"; }
int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }
}  // namespace

// ------------------------------------------------------------ window

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, const WindowConfig& cfg, LogicalPosition at)
    : backend_(backend),
      config_(cfg),
      label_(cfg.label),
      position_(at),
      size_{cfg.width, cfg.height},
      always_on_top_(cfg.always_on_top) {}

HeadlessWindow::~HeadlessWindow() {
    std::lock_guard lock(backend_.mu_);
    std::erase(backend_.windows_, this);
}

void HeadlessWindow::record(std::string op) {
    if (backend_.running_ && std::this_thread::get_id() != backend_.main_id_)
        backend_.off_main_.push_back(label_ + ": " + op);
    ops_.push_back(std::move(op));
}

void HeadlessWindow::show() {
    std::lock_guard lock(backend_.mu_);
    visible_ = true;
    record("show");
}
void HeadlessWindow::hide() {
    std::lock_guard lock(backend_.mu_);
    visible_ = false;
    focused_ = false;
    record("hide");
}
void HeadlessWindow::set_focus() {
    std::lock_guard lock(backend_.mu_);
    for (HeadlessWindow* w : backend_.windows_) w->focused_ = false;
    focused_ = true;
    record("set_focus");
}
void HeadlessWindow::unminimize() {
    std::lock_guard lock(backend_.mu_);
    minimized_ = false;
    record("unminimize");
}
void HeadlessWindow::minimize() {
    std::lock_guard lock(backend_.mu_);
    minimized_ = true;
    focused_ = false;
    record("minimize");
}
bool HeadlessWindow::is_visible() const {
    std::lock_guard lock(backend_.mu_);
    return visible_;
}
bool HeadlessWindow::is_minimized() const {
    std::lock_guard lock(backend_.mu_);
    return minimized_;
}
bool HeadlessWindow::is_focused() const {
    std::lock_guard lock(backend_.mu_);
    return focused_;
}
void HeadlessWindow::set_position(LogicalPosition p) {
    std::lock_guard lock(backend_.mu_);
    position_ = p;
    record("set_position " + num(p.x) + "," + num(p.y));
}
void HeadlessWindow::set_size(LogicalSize s) {
    std::lock_guard lock(backend_.mu_);
    size_ = s;
    record("set_size " + num(s.width) + "," + num(s.height));
}
PhysicalPosition HeadlessWindow::outer_position() const {
    std::lock_guard lock(backend_.mu_);
    return {physical(position_.x, scale_), physical(position_.y, scale_)};
}
PhysicalSize HeadlessWindow::outer_size() const {
    std::lock_guard lock(backend_.mu_);
    return {physical(size_.width, scale_), physical(size_.height, scale_)};
}
PhysicalSize HeadlessWindow::inner_size() const { return outer_size(); }
double HeadlessWindow::scale_factor() const {
    std::lock_guard lock(backend_.mu_);
    return scale_;
}
void HeadlessWindow::set_ignore_cursor_events(bool ignore) {
    std::lock_guard lock(backend_.mu_);
    ignore_cursor_ = ignore;
    input_region_.reset();
    record("ignore_cursor_events " + flag(ignore));
}
void HeadlessWindow::set_always_on_top(bool on) {
    std::lock_guard lock(backend_.mu_);
    always_on_top_ = on;
    record("always_on_top " + flag(on));
}
void HeadlessWindow::set_fullscreen(bool on) {
    std::lock_guard lock(backend_.mu_);
    fullscreen_ = on;
    record("fullscreen " + flag(on));
}
bool HeadlessWindow::is_fullscreen() const {
    std::lock_guard lock(backend_.mu_);
    return fullscreen_;
}
void HeadlessWindow::toggle_maximize() {
    std::lock_guard lock(backend_.mu_);
    maximized_ = !maximized_;
    record("toggle_maximize");
}
bool HeadlessWindow::is_maximized() const {
    std::lock_guard lock(backend_.mu_);
    return maximized_;
}
void HeadlessWindow::start_dragging() {
    std::lock_guard lock(backend_.mu_);
    record("start_dragging");
}
void HeadlessWindow::set_input_region(const std::vector<InputRect>& rects) {
    std::lock_guard lock(backend_.mu_);
    input_region_ = rects;
    ignore_cursor_ = rects.empty();
    std::string op = "input_region";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& r = rects[i];
        op += (i ? ";" : " ") + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
              std::to_string(r.height);
    }
    record(std::move(op));
}
bool HeadlessWindow::make_panel() {
    std::lock_guard lock(backend_.mu_);
    record("panel");
    return true;
}
std::optional<std::vector<InputRect>> HeadlessWindow::input_region() const {
    std::lock_guard lock(backend_.mu_);
    return input_region_;
}

std::vector<std::string> HeadlessWindow::ops() const {
    std::lock_guard lock(backend_.mu_);
    return ops_;
}
std::vector<DeliveredEvent> HeadlessWindow::events() const {
    std::lock_guard lock(backend_.mu_);
    return events_;
}
std::vector<Json> HeadlessWindow::payloads(std::string_view event) const {
    std::lock_guard lock(backend_.mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
        if (e.event == event) out.push_back(e.payload);
    return out;
}
void HeadlessWindow::clear_records() {
    std::lock_guard lock(backend_.mu_);
    ops_.clear();
    events_.clear();
}
LogicalPosition HeadlessWindow::logical_position() const {
    std::lock_guard lock(backend_.mu_);
    return position_;
}
LogicalSize HeadlessWindow::logical_size() const {
    std::lock_guard lock(backend_.mu_);
    return size_;
}
bool HeadlessWindow::ignores_cursor_events() const {
    std::lock_guard lock(backend_.mu_);
    return ignore_cursor_;
}
bool HeadlessWindow::is_always_on_top() const {
    std::lock_guard lock(backend_.mu_);
    return always_on_top_;
}
bool HeadlessWindow::is_closed() const {
    std::lock_guard lock(backend_.mu_);
    return closed_;
}

// ------------------------------------------------------------ backend

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::set_callbacks(BackendCallbacks cb) {
    std::lock_guard lock(mu_);
    cb_ = std::move(cb);
}

std::unique_ptr<Window> HeadlessBackend::create_window(const WindowConfig& cfg, const AppDescription&) {
    LogicalPosition at{0, 0};
    if (cfg.center) at = {(kScreen.width - cfg.width) / 2, (kScreen.height - cfg.height) / 2};
    auto w = std::make_unique<HeadlessWindow>(*this, cfg, at);
    std::lock_guard lock(mu_);
    windows_.push_back(w.get());
    return w;
}

void HeadlessBackend::deliver_event(Window& w, std::string_view event, std::string_view payload_json) {
    auto& hw = static_cast<HeadlessWindow&>(w);
    Json payload = Json::parse(payload_json, nullptr, false);
    std::lock_guard lock(mu_);
    hw.events_.push_back({std::string(event), std::move(payload), std::string(payload_json)});
}

void HeadlessBackend::post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (quit_) return;
    queue_.push_back(std::move(fn));
    cv_.notify_all();
}

int HeadlessBackend::run_loop() {
    std::unique_lock lock(mu_);
    main_id_ = std::this_thread::get_id();
    running_ = true;
    while (true) {
        cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_) break;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        fn();
        fn = nullptr;
        lock.lock();
        busy_ = false;
        cv_.notify_all();
    }
    queue_.clear();
    running_ = false;
    main_id_ = {};
    cv_.notify_all();
    return code_;
}

void HeadlessBackend::quit(int code) {
    std::lock_guard lock(mu_);
    if (quit_) return;
    quit_ = true;
    code_ = code;
    cv_.notify_all();
}

bool HeadlessBackend::is_main_thread() const {
    std::lock_guard lock(mu_);
    return running_ && std::this_thread::get_id() == main_id_;
}

IconResult HeadlessBackend::set_app_icon(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    icon_ = path;
    return IconResult::Applied;
}

std::optional<std::filesystem::path> HeadlessBackend::app_icon() const {
    std::lock_guard lock(mu_);
    return icon_;
}

bool HeadlessBackend::loop_running() const {
    std::lock_guard lock(mu_);
    return running_;
}

HeadlessWindow* HeadlessBackend::window(std::string_view label) {
    std::lock_guard lock(mu_);
    for (HeadlessWindow* w : windows_)
        if (w->label_ == label) return w;
    return nullptr;
}

std::vector<std::string> HeadlessBackend::created() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (HeadlessWindow* w : windows_) out.push_back(w->label_);
    return out;
}

std::vector<std::string> HeadlessBackend::off_main_ops() const {
    std::lock_guard lock(mu_);
    return off_main_;
}

void HeadlessBackend::wait_idle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_ || (queue_.empty() && !busy_); });
}

void HeadlessBackend::run_and_wait(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    {
        std::lock_guard lock(mu_);
        if (quit_) return;
        if (running_ && std::this_thread::get_id() == main_id_)
            throw std::logic_error("run_and_wait on the main thread");
        queue_.push_back([fn = std::move(fn), done] {
            fn();
            done->set_value();
        });
        cv_.notify_all();
    }
    // A loop that quits before running the task drops it; don't wait forever.
    while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        std::lock_guard lock(mu_);
        if (quit_) return;
    }
}

std::expected<Json, std::string> HeadlessBackend::simulate_invoke(std::string_view label, std::string_view command,
                                                                  Json args, bool local_page) {
    auto result = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto fut = result->get_future();
    run_and_wait([this, label = std::string(label), command = std::string(command), args = std::move(args), local_page,
                  result]() mutable {
        Invoke call{label, command, &args, local_page};
        Responder reply([result](std::expected<Json, std::string> r) { result->set_value(std::move(r)); });
        BackendCallbacks cb;
        {
            std::lock_guard lock(mu_);
            cb = cb_;
        }
        if (cb.invoke) cb.invoke(call, std::move(reply));
    });
    // Replies may come from other threads after the main thread is done; a
    // loop that ended drops the call, which then never answers.
    for (int waited = 0; fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++waited)
        if (waited >= 600 || !loop_running()) return std::unexpected(std::string("no reply within 30 s"));
    return fut.get();
}

WindowEvent HeadlessBackend::fire_window_event(std::string_view label, WindowEvent event) {
    run_and_wait([this, label = std::string(label), &event] {
        HeadlessWindow* w = window(label);
        if (!w) return;
        BackendCallbacks cb;
        {
            std::lock_guard lock(mu_);
            cb = cb_;
            switch (event.kind) {
                case WindowEventKind::Moved:
                    w->position_ = {event.position.x / w->scale_, event.position.y / w->scale_};
                    break;
                case WindowEventKind::Resized:
                    w->size_ = {event.size.width / w->scale_, event.size.height / w->scale_};
                    break;
                case WindowEventKind::Focused:
                    if (event.focused)
                        for (HeadlessWindow* o : windows_) o->focused_ = false;
                    w->focused_ = event.focused;
                    break;
                case WindowEventKind::ScaleFactorChanged: w->scale_ = event.scale_factor; break;
                default: break;
            }
        }
        if (cb.window_event) cb.window_event(*w, event);
        if (event.kind == WindowEventKind::CloseRequested && !event.prevent_close) {
            {
                std::lock_guard lock(mu_);
                w->closed_ = true;
                w->visible_ = false;
                w->focused_ = false;
                w->record("close");
            }
            WindowEvent destroyed{WindowEventKind::Destroyed, {}, {}, false, 1.0};
            if (cb.window_event) cb.window_event(*w, destroyed);
        }
    });
    return event;
}

void HeadlessBackend::fire_reopen() {
    run_and_wait([this] {
        auto cb = [&] {
            std::lock_guard lock(mu_);
            return cb_.run_event;
        }();
        if (cb) cb(RunEvent::Reopen);
    });
}

void HeadlessBackend::fire_exit_requested() {
    run_and_wait([this] {
        auto cb = [&] {
            std::lock_guard lock(mu_);
            return cb_.run_event;
        }();
        if (cb) cb(RunEvent::ExitRequested);
    });
}

void HeadlessBackend::fire_page_loaded(std::string_view label) {
    run_and_wait([this, label = std::string(label)] {
        HeadlessWindow* w = window(label);
        auto cb = [&] {
            std::lock_guard lock(mu_);
            return cb_.page_loaded;
        }();
        if (w && cb) cb(*w);
    });
}

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

// ------------------------------------------------------------ testing

namespace testing {

namespace {
const std::array<WindowConfig, 3>& test_windows() {
    static const std::array<WindowConfig, 3> windows = [] {
        std::array<WindowConfig, 3> w{};
        w[0].label = "main";
        w[0].title = "";
        w[0].url = "index.html";
        w[0].width = 1120;
        w[0].height = 760;
        w[0].min_width = 640;
        w[0].min_height = 480;
        w[0].center = true;
        w[0].visible = false;
        w[0].title_bar_style = TitleBarStyle::Overlay;
        for (int i : {1, 2}) {
            w[i].url = "index.html";
            w[i].resizable = false;
            w[i].focus = false;
            w[i].transparent = true;
            w[i].decorations = false;
            w[i].always_on_top = true;
            w[i].visible_on_all_workspaces = true;
            w[i].skip_taskbar = true;
            w[i].shadow = false;
        }
        w[1].label = "pill";
        w[1].title = "CorvoLin";
        w[1].width = 480;
        w[1].height = 260;
        w[1].visible = true;
        w[2].label = "meetingpill";
        w[2].title = "Meeting detected";
        w[2].width = 560;
        w[2].height = 150;
        w[2].visible = false;
        return w;
    }();
    return windows;
}
}  // namespace

const AppDescription& test_description() {
    static const AppDescription desc = [] {
        AppDescription d;
        d.product_name = "CorvoLin";
        d.version = "0.2.0";
        d.semver.minor = 2;
        d.identifier = "com.corvolin.app";
        d.package_name = "corvolin";
        d.windows = test_windows();
        d.acl = &appconfig::acl();
        return d;
    }();
    return desc;
}

HeadlessApp::HeadlessApp(const AppDescription& desc, std::function<void(Builder&)> configure,
                         RunEventHook on_run_event) {
    Builder builder;
    if (configure) configure(builder);
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    auto built = builder.build(desc, std::move(backend));
    if (!built) throw std::runtime_error("[test] application build failed: " + built.error());
    app_ = std::move(*built);
    // Construction ends once the loop reported Ready (windows made, set-up done).
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    RunEventHook hook = [ready, inner = std::move(on_run_event)](App& app, RunEvent ev) {
        if (inner) inner(app, ev);
        if (ev == RunEvent::Ready) ready->set_value();
    };
    loop_ = std::thread([this, hook = std::move(hook)]() mutable { code_ = run(*app_, std::move(hook)); });
    started.wait();
}

HeadlessApp::~HeadlessApp() { stop(); }

HeadlessWindow& HeadlessApp::window(std::string_view label) {
    HeadlessWindow* w = backend_->window(label);
    if (!w) throw std::runtime_error("[test] no window " + std::string(label));
    return *w;
}

int HeadlessApp::stop() {
    if (stopped_) return code_;
    stopped_ = true;
    backend_->quit(0);
    if (loop_.joinable()) loop_.join();
    return code_;
}

}  // namespace testing
}  // namespace framework
