// The real window backend: GTK 3 windows, each holding one WebKitGTK web view
// that shows the embedded front end from the "corvolin" URI scheme and talks
// to the program through a script message handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.hpp"
#include "framework/assets.hpp"
#include "framework/backend.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/gtk_window.hpp"

namespace framework {
namespace gtk {
namespace {

using nlohmann::json;

// Runs `fn` on the main loop, after what is already queued (also when called
// from the main thread: callers rely on the order).
void post_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Holds a window to one size: the window system neither shrinks nor grows it.
void hold_size(GtkWindow* win, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

class GtkBackend;

// What a reply needs to find its web view later: cleared when the window goes.
struct ViewRef {
    WebKitWebView* view = nullptr;  // main thread only
};

// State that reads from any thread may look at; written on the main thread.
struct Snapshot {
    bool visible = false, minimized = false, focused = false, maximized = false, fullscreen = false;
    PhysicalPosition position;
    PhysicalSize outer, inner;
    double scale = 1.0;
};

class WebWindow final : public GtkWebWindow {
public:
    WebWindow(GtkBackend& backend, const WindowConfig& cfg, WebKitWebContext* context, bool automation);
    ~WebWindow() override;

    const std::string& label() const override { return label_; }
    const WindowConfig& config() const override { return cfg_; }

    void show() override;
    void hide() override;
    void set_focus() override;
    void unminimize() override;
    void minimize() override;
    bool is_visible() const override { return read().visible; }
    bool is_minimized() const override { return read().minimized; }
    bool is_focused() const override { return read().focused; }
    void set_position(LogicalPosition p) override;
    void set_size(LogicalSize s) override;
    PhysicalPosition outer_position() const override { return read().position; }
    PhysicalSize outer_size() const override { return read().outer; }
    PhysicalSize inner_size() const override { return read().inner; }
    double scale_factor() const override { return read().scale; }
    void set_ignore_cursor_events(bool ignore) override;
    void set_always_on_top(bool on) override;
    void set_fullscreen(bool on) override;
    bool is_fullscreen() const override { return read().fullscreen; }
    void toggle_maximize() override;
    bool is_maximized() const override { return read().maximized; }
    void start_dragging() override;
    void set_input_region(const std::vector<InputRect>& rects) override;
    bool make_panel() override;

    WebKitWebView* view() const { return view_; }
    bool alive() const { return window_ != nullptr; }
    void evaluate(const std::string& script) {
        if (view_) run_script(view_, script);
    }

private:
    Snapshot read() const {
        std::lock_guard lock(mu_);
        return snap_;
    }
    template <class F>
    void write(F&& f) {
        std::lock_guard lock(mu_);
        f(snap_);
    }
    // `w`, `h`: the new size when known (a configure event), else asked of GTK.
    void refresh_geometry(int w = -1, int h = -1);
    void apply_input_shape(cairo_region_t* region);

    // Signal handlers.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_map_changed(GtkWidget*, gpointer self);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

    void handle_message(const char* text);
    void emit(const WindowEvent& ev);

    GtkBackend& backend_;
    WindowConfig cfg_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::shared_ptr<ViewRef> ref_;

    mutable std::mutex mu_;
    Snapshot snap_;

    // What the last Moved and Resized events said (main thread only).
    std::optional<PhysicalPosition> reported_position_;
    std::optional<PhysicalSize> reported_size_;

    // The last button press in the page, for a move begun by a command.
    guint press_button_ = 0;
    guint32 press_time_ = GDK_CURRENT_TIME;
};

class GtkBackend final : public Backend {
public:
    GtkBackend(bool automation, std::string automation_window)
        : automation_(automation),
          automation_window_(std::move(automation_window)),
          main_thread_(std::this_thread::get_id()) {}

    ~GtkBackend() override {
        if (context_) g_object_unref(context_);
    }

    void set_callbacks(BackendCallbacks cb) override { cb_ = std::move(cb); }

    std::unique_ptr<Window> create_window(const WindowConfig& cfg, const AppDescription& desc) override {
        if (!context_) init_context(desc);
        auto w = std::make_unique<WebWindow>(*this, cfg, context_, automation_);
        windows_.push_back(w.get());
        return w;
    }

    void deliver_event(Window& w, std::string_view event, std::string_view payload_json) override {
        auto* win = dynamic_cast<WebWindow*>(&w);
        if (!win) return;
        std::string script = event_script(event, payload_json);
        if (is_main_thread())
            win->evaluate(script);
        else
            post_main([this, win, script = std::move(script)] {
                if (known(win)) win->evaluate(script);
            });
    }

    void post(std::function<void()> fn) override { post_main(std::move(fn)); }

    int run_loop() override {
        if (!quit_requested_.load()) {
            running_ = true;
            gtk_main();
            running_ = false;
        }
        return exit_code_.load();
    }

    void quit(int code) override {
        exit_code_.store(code);
        quit_requested_.store(true);
        auto stop = [this] {
            if (running_ && gtk_main_level() > 0) gtk_main_quit();
        };
        if (is_main_thread())
            stop();
        else
            post_main(stop);
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    IconResult set_app_icon(const std::filesystem::path& path) override {
        GError* error = nullptr;
        GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), &error);
        if (!icon) {
            g_clear_error(&error);
            return IconResult::LoadFailed;
        }
        // Every window without an icon of its own (all of ours) takes it at once.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        return IconResult::Applied;
    }

    // For the windows.
    const BackendCallbacks& callbacks() const { return cb_; }
    const AppDescription* description() const { return desc_; }
    void forget(WebWindow* w) { std::erase(windows_, w); }
    bool known(const WebWindow* w) const { return std::find(windows_.begin(), windows_.end(), w) != windows_.end(); }
    void window_destroyed() {
        for (auto* w : windows_)
            if (w->alive()) return;
        // The last window is gone: the application is asked to end, as when
        // the system asks it to quit.
        if (cb_.run_event) cb_.run_event(RunEvent::ExitRequested);
    }

private:
    void init_context(const AppDescription& desc);
    void serve(WebKitURISchemeRequest* request);
    WebKitWebView* automation_view();

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);

    bool automation_;
    std::string automation_window_;
    std::thread::id main_thread_;
    BackendCallbacks cb_;
    const AppDescription* desc_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::vector<WebWindow*> windows_;  // main thread only, creation order
    bool running_ = false;             // main thread only
    std::atomic<bool> quit_requested_{false};
    std::atomic<int> exit_code_{0};
};

// ------------------------------------------------------------------ context

void GtkBackend::init_context(const AppDescription& desc) {
    desc_ = &desc;
    // The windows carry the application's identifier as their X11 class.
    if (!desc.identifier.empty()) gdk_set_program_class(std::string(desc.identifier).c_str());

    // The pages' storage lives with the application's own data.
    const std::string id = desc.identifier.empty() ? std::string("corvolin") : std::string(desc.identifier);
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        context_, std::string(kScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->serve(request); }, this,
        nullptr);
    // Secure: a secure context (storage, clipboard, module scripts); CORS-enabled:
    // the page's crossorigin script and stylesheet load from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    if (!desc.default_icon_rgba.empty() && desc.default_icon_width > 0 && desc.default_icon_height > 0 &&
        desc.default_icon_rgba.size() >= std::size_t{desc.default_icon_width} * desc.default_icon_height * 4) {
        GBytes* bytes = g_bytes_new_static(desc.default_icon_rgba.data(), desc.default_icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(desc.default_icon_width),
            static_cast<int>(desc.default_icon_height), static_cast<int>(desc.default_icon_width * 4));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view type) {
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Also as a header, so that the page's own requests (fetch) see it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void GtkBackend::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto key = asset_key(uri ? uri : "");
    if (!key) {
        finish_with(request, 404, "not found", "text/plain");
        return;
    }
    const AssetTable* assets = desc_ ? desc_->assets : nullptr;
    auto asset = assets ? assets->get(*key) : std::nullopt;
    if (!asset) {
        finish_with(request, 404, "not found", "text/plain");
        return;
    }
    auto bytes = AssetTable::decompress(*asset);
    if (!bytes) {
        diag::err("[window] embedded file " + *key + " could not be decompressed: " + bytes.error());
        finish_with(request, 500, "damaged", "text/plain");
        return;
    }
    finish_with(request, 200, std::move(*bytes), AssetTable::content_type(*key));
}

// ------------------------------------------------------------------ automation

WebKitWebView* GtkBackend::automation_view() {
    if (!automation_window_.empty()) {
        for (auto* w : windows_)
            if (w->label() == automation_window_ && w->alive()) return w->view();
        return nullptr;
    }
    // By default the window on screen at start, else the first one.
    for (auto* w : windows_)
        if (w->alive() && w->is_visible()) return w->view();
    for (auto* w : windows_)
        if (w->alive()) return w->view();
    return nullptr;
}

void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const AppDescription* d = self->desc_;
    webkit_application_info_set_name(info,
                                     d && !d->product_name.empty() ? std::string(d->product_name).c_str() : "CorvoLin");
    if (d)
        webkit_application_info_set_version(info, static_cast<guint64>(d->semver.major),
                                            static_cast<guint64>(d->semver.minor),
                                            static_cast<guint64>(d->semver.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* GtkBackend::on_create_web_view(WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    // The session drives the application's existing window; it never opens
    // windows of its own.
    if (g_object_get_data(G_OBJECT(session), "corvolin-view-given")) return nullptr;
    WebKitWebView* view = self->automation_view();
    if (view) g_object_set_data(G_OBJECT(session), "corvolin-view-given", GINT_TO_POINTER(1));
    return view;
}

// ------------------------------------------------------------------ window

WebWindow::WebWindow(GtkBackend& backend, const WindowConfig& cfg, WebKitWebContext* context, bool automation)
    : backend_(backend), cfg_(cfg), label_(cfg.label), ref_(std::make_shared<ViewRef>()) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, std::string(cfg.title).c_str());
    // The label names the window to the window system (WM_WINDOW_ROLE).
    gtk_window_set_role(win, label_.c_str());

    const int width = static_cast<int>(cfg.width), height = static_cast<int>(cfg.height);
    gtk_window_set_default_size(win, width, height);
    // GTK gives a window that is not resizable its child's natural size, and a
    // web view's natural size is that of its page, which follows the window: such
    // a window could grow but never shrink again. So every window stays
    // resizable for GTK, and one the user may not resize is held to its size by
    // its geometry hints.
    gtk_window_set_resizable(win, TRUE);
    if (!cfg.resizable) {
        hold_size(win, width, height);
    } else if (cfg.min_width || cfg.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(cfg.min_width.value_or(0));
        geometry.min_height = static_cast<int>(cfg.min_height.value_or(0));
        gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, cfg.decorations);
    gtk_window_set_deletable(win, cfg.closable);
    gtk_window_set_accept_focus(win, cfg.focusable);
    gtk_window_set_focus_on_map(win, cfg.focus);
    gtk_window_set_keep_above(win, cfg.always_on_top);
    if (cfg.visible_on_all_workspaces) gtk_window_stick(win);
    gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, cfg.skip_taskbar);
    if (cfg.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
    }

    content_ = webkit_user_content_manager_new();
    const std::string handler(kMessageHandler);
    g_signal_connect(content_, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());
    const std::string source = bridge_script(label_);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    ref_->view = view_;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (cfg.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    // A window that the user cannot resize keeps the size it was given.
    if (!cfg.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    if (automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Before GTK's own handler, which stops the signal.
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect_after(window_, "map", G_CALLBACK(on_map_changed), this);
    g_signal_connect_after(window_, "unmap", G_CALLBACK(on_map_changed), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);

    // Hidden windows exist on the display too, so they can be found and shaped
    // before they are first shown.
    gtk_widget_realize(window_);
    write([&](Snapshot& s) {
        s.scale = gtk_widget_get_scale_factor(window_);
        s.inner = {static_cast<int>(width * s.scale), static_cast<int>(height * s.scale)};
        s.outer = s.inner;
    });

    const std::string start = std::string(kOriginPrefix) + std::string(cfg.url);
    webkit_web_view_load_uri(view_, start.c_str());
}

WebWindow::~WebWindow() {
    backend_.forget(this);
    ref_->view = nullptr;
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
    }
}

void WebWindow::emit(const WindowEvent& ev) {
    if (backend_.callbacks().window_event) backend_.callbacks().window_event(*this, ev);
}

void WebWindow::show() {
    if (!window_) return;
    gtk_widget_show(window_);
    write([](Snapshot& s) { s.visible = true; });
}

void WebWindow::hide() {
    if (!window_) return;
    gtk_widget_hide(window_);
    write([](Snapshot& s) { s.visible = false; });
}

void WebWindow::set_focus() {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::unminimize() {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}

void WebWindow::minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void WebWindow::set_position(LogicalPosition p) {
    if (!window_) return;
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    write([&](Snapshot& s) { s.position = {static_cast<int>(x * s.scale), static_cast<int>(y * s.scale)}; });
}

void WebWindow::set_size(LogicalSize size) {
    if (!window_) return;
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    if (!cfg_.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
        hold_size(GTK_WINDOW(window_), w, h);
    }
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    write([&](Snapshot& s) {
        s.inner = {static_cast<int>(w * s.scale), static_cast<int>(h * s.scale)};
        s.outer = s.inner;
    });
}

void WebWindow::apply_input_shape(cairo_region_t* region) {
    if (!window_) return;
    gtk_widget_input_shape_combine_region(window_, region);
}

void WebWindow::set_ignore_cursor_events(bool ignore) {
    if (!ignore) {
        apply_input_shape(nullptr);  // the whole window takes input again
        return;
    }
    cairo_region_t* empty = cairo_region_create();
    apply_input_shape(empty);
    cairo_region_destroy(empty);
}

void WebWindow::set_input_region(const std::vector<InputRect>& rects) {
    cairo_region_t* region = cairo_region_create();
    for (const auto& r : rects) {
        cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
        cairo_region_union_rectangle(region, &rect);
    }
    apply_input_shape(region);
    cairo_region_destroy(region);
}

bool WebWindow::make_panel() {
    if (!window_) return false;
    GtkWindow* win = GTK_WINDOW(window_);
    // A utility window that never takes the focus when it appears, stays above
    // the others and follows the user to every workspace.
    bool typed = false;
    if (!gtk_widget_get_mapped(window_)) {
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
        typed = true;
    } else if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
        // GTK only changes the hint of an unmapped window; the window system
        // takes the property of a mapped one as well.
        gdk_window_set_type_hint(gdk, GDK_WINDOW_TYPE_HINT_UTILITY);
        typed = true;
    }
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_keep_above(win, TRUE);
    gtk_window_stick(win);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    return typed;
}

void WebWindow::set_always_on_top(bool on) {
    if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}

void WebWindow::set_fullscreen(bool on) {
    if (!window_) return;
    if (on)
        gtk_window_fullscreen(GTK_WINDOW(window_));
    else
        gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void WebWindow::toggle_maximize() {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
        gtk_window_unmaximize(GTK_WINDOW(window_));
    else
        gtk_window_maximize(GTK_WINDOW(window_));
}

void WebWindow::start_dragging() {
    if (!window_) return;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The move continues the press that started it (the page asks right after
    // a mouse-down); without one it starts now.
    const guint button = press_button_ ? press_button_ : GDK_BUTTON_PRIMARY;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(button), x, y, press_time_);
}

void WebWindow::refresh_geometry(int w, int h) {
    if (!window_) return;
    GtkWindow* win = GTK_WINDOW(window_);
    gint x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    if (w < 0 || h < 0) gtk_window_get_size(win, &w, &h);
    const double scale = gtk_widget_get_scale_factor(window_);
    PhysicalSize outer{static_cast<int>(w * scale), static_cast<int>(h * scale)};
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        if (frame.width > 0 && frame.height > 0)
            outer = {static_cast<int>(frame.width * scale), static_cast<int>(frame.height * scale)};
    }
    write([&](Snapshot& s) {
        s.scale = scale;
        s.position = {static_cast<int>(x * scale), static_cast<int>(y * scale)};
        s.inner = {static_cast<int>(w * scale), static_cast<int>(h * scale)};
        s.outer = outer;
    });
}

// ------------------------------------------------------------------ window signals

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    WindowEvent ev{WindowEventKind::CloseRequested, {}, {}, false, 1.0};
    self->emit(ev);
    return ev.prevent_close ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void WebWindow::on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->ref_->view = nullptr;
    self->write([](Snapshot& s) {
        s.visible = false;
        s.focused = false;
    });
    WindowEvent ev{WindowEventKind::Destroyed, {}, {}, false, 1.0};
    self->emit(ev);
    self->backend_.window_destroyed();
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    self->refresh_geometry(event->width, event->height);
    const Snapshot now = self->read();
    // Compared with what was last reported, not with the snapshot: the
    // snapshot already holds what set_position/set_size asked for.
    const bool moved = !self->reported_position_ || self->reported_position_->x != now.position.x ||
                       self->reported_position_->y != now.position.y;
    const bool resized = !self->reported_size_ || self->reported_size_->width != now.inner.width ||
                         self->reported_size_->height != now.inner.height;
    self->reported_position_ = now.position;
    self->reported_size_ = now.inner;
    if (moved) {
        WindowEvent ev{WindowEventKind::Moved, now.position, {}, false, 1.0};
        self->emit(ev);
    }
    if (resized && self->window_) {
        WindowEvent ev{WindowEventKind::Resized, {}, now.inner, false, 1.0};
        self->emit(ev);
    }
    return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    self->write([](Snapshot& s) { s.focused = true; });
    WindowEvent ev{WindowEventKind::Focused, {}, {}, true, 1.0};
    self->emit(ev);
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    self->write([](Snapshot& s) { s.focused = false; });
    WindowEvent ev{WindowEventKind::Focused, {}, {}, false, 1.0};
    self->emit(ev);
    return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    const GdkWindowState st = event->new_window_state;
    self->write([&](Snapshot& s) {
        s.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
        s.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
    return FALSE;
}

void WebWindow::on_map_changed(GtkWidget* widget, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    const bool visible = gtk_widget_get_visible(widget);
    self->write([&](Snapshot& s) { s.visible = visible; });
}

void WebWindow::on_scale_changed(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    if (!self->window_) return;
    const double scale = gtk_widget_get_scale_factor(self->window_);
    self->refresh_geometry();
    WindowEvent ev{WindowEventKind::ScaleFactorChanged, {}, {}, false, scale};
    self->emit(ev);
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    if (event->type == GDK_BUTTON_PRESS) {
        self->press_button_ = event->button;
        self->press_time_ = event->time;
    }
    return FALSE;
}

// ------------------------------------------------------------------ web view signals

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            // The windows only ever show the application's own pages.
            if (uri && is_local_uri(uri)) return FALSE;  // the default: go ahead
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
        default: return FALSE;
    }
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    if (event == WEBKIT_LOAD_COMMITTED && self->backend_.callbacks().page_loaded)
        self->backend_.callbacks().page_loaded(*self);
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    diag::err("[window] the page of " + self->label_ + " ended (" +
              (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated") + ")");
}

void WebWindow::on_view_close(WebKitWebView*, gpointer p) {
    // Only a WebDriver session closes windows this way (when it ends); the
    // application's own pages never close their window.
    auto* self = static_cast<WebWindow*>(p);
    if (self->window_) gtk_widget_destroy(self->window_);
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    auto* self = static_cast<WebWindow*>(p);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    self->handle_message(text);
    g_free(text);
}

void WebWindow::handle_message(const char* text) {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri || !is_local_uri(uri)) {
        diag::err("[window] ignored a command from a page outside the application in " + label_);
        return;
    }
    auto msg = parse_message(text ? text : "");
    if (!msg) {
        diag::err("[window] ignored a malformed bridge message in " + label_);
        return;
    }
    std::weak_ptr<ViewRef> target = ref_;
    auto id = msg->id;
    auto args = msg->args;  // kept alive until the answer, for handlers that answer later
    auto answer = [target, id, args](std::expected<std::string, std::string> result) {
        std::string script =
            result
                ? reply_script(*id, true, *result)
                : reply_script(*id, false, json(result.error()).dump(-1, ' ', false, json::error_handler_t::replace));
        post_main([target, script = std::move(script)] {
            if (auto ref = target.lock(); ref && ref->view) run_script(ref->view, script);
        });
    };
    Responder reply = Responder::text(std::move(answer));
    if (msg->error) {
        reply.reject(*msg->error);
        return;
    }
    if (!backend_.callbacks().invoke) {
        reply.reject("Command " + msg->command + " not found");
        return;
    }
    Invoke call;
    call.window = label_;
    call.command = msg->command;
    call.args = msg->args.get();
    call.local_page = true;
    backend_.callbacks().invoke(call, std::move(reply));
}

// ------------------------------------------------------------------ arguments

// Takes the automation switches out of the argument list: "--automation"
// (the program is driven by WebDriver) and "--automation-window=LABEL" (the
// window the session drives; the visible one by default).
void take_automation_args(int* argc, char*** argv, bool& automation, std::string& window) {
    if (!argc || !argv || !*argv) return;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        std::string_view a = (*argv)[i];
        if (a == "--automation") {
            automation = true;
            continue;
        }
        if (a.starts_with("--automation-window=")) {
            automation = true;
            window = std::string(a.substr(std::strlen("--automation-window=")));
            continue;
        }
        (*argv)[out++] = (*argv)[i];
    }
    *argc = out;
    (*argv)[out] = nullptr;
}

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> make_gtk_backend(int* argc, char*** argv) {
    bool automation = false;
    std::string automation_window;
    gtk::take_automation_args(argc, argv, automation, automation_window);
    if (!gtk_init_check(argc, argv)) {
        diag::err("[window] cannot open the display; set DISPLAY to an X server");
        std::exit(1);
    }
    return std::make_unique<gtk::GtkBackend>(automation, std::move(automation_window));
}

}  // namespace framework
