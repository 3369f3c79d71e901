#include "framework/app.hpp"

#include "framework/lifeline.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/diag.hpp"
#include "framework/acl.hpp"
#include "framework/async.hpp"
#include "framework/backend.hpp"
#include "framework/paths.hpp"
#include "framework/plugins.hpp"

namespace framework {

// ---------------------------------------------------------------- Responder

struct Responder::Shared {
    TextAnswer fn;
    std::atomic<bool> answered{false};
    ~Shared() {
        if (fn && !answered.exchange(true)) fn(std::unexpected(std::string("command returned no reply")));
    }
};

Responder::Responder(std::function<void(std::expected<Json, std::string>)> fn) : shared_(std::make_shared<Shared>()) {
    shared_->fn = [fn = std::move(fn)](std::expected<std::string, std::string> answer) {
        if (!answer) return fn(std::unexpected(std::move(answer).error()));
        fn(Json::parse(*answer));
    };
}

Responder Responder::text(TextAnswer fn) {
    Responder r;
    r.shared_ = std::make_shared<Shared>();
    r.shared_->fn = std::move(fn);
    return r;
}

void Responder::resolve_text(std::string json_text) const {
    if (!shared_ || !shared_->fn) return;
    if (shared_->answered.exchange(true)) return;
    shared_->fn(std::move(json_text));
}
void Responder::reject(std::string error) const {
    if (!shared_ || !shared_->fn) return;
    if (shared_->answered.exchange(true)) return;
    shared_->fn(std::unexpected(std::move(error)));
}
// Invalid UTF-8 in a value cannot be written as JSON: the call fails instead.
void Responder::resolve(const Json& value) const {
    try {
        resolve_text(value.dump());
    } catch (const std::exception& e) {
        reject(std::string("serialize failed: ") + e.what());
    }
}
void Responder::resolve_ordered(const OrderedJson& value) const {
    try {
        resolve_text(value.dump());
    } catch (const std::exception& e) {
        reject(std::string("serialize failed: ") + e.what());
    }
}
void Responder::respond(std::expected<Json, std::string> result) const {
    if (result)
        resolve(*result);
    else
        reject(std::move(result).error());
}
void Responder::respond(std::expected<OrderedJson, std::string> result) const {
    if (result)
        resolve_ordered(*result);
    else
        reject(std::move(result).error());
}

std::string unknown_command(std::string_view plugin, std::string_view command) {
    return "Command plugin:" + std::string(plugin) + "|" + std::string(command) + " not found";
}

// ---------------------------------------------------------------- App::Impl

struct App::Impl {
    AppDescription desc;
    std::unique_ptr<Backend> backend;
    // This application's jobs on the process's blocking pool: it waits for
    // them when it goes, since they may use it.
    struct BlockingJobs {
        std::mutex mu;
        std::condition_variable cv;
        std::size_t pending = 0;
        bool closed = false;
    };
    std::shared_ptr<BlockingJobs> jobs = std::make_shared<BlockingJobs>();

    std::vector<Plugin> plugins;  // registration order
    CommandHandler handler;
    SetupHook setup;
    WindowEventHook window_hook;
    RunEventHook run_hook;

    mutable std::mutex state_mu;
    std::map<std::type_index, std::any> states;
    std::vector<std::type_index> state_order;

    mutable std::mutex windows_mu;
    std::vector<std::unique_ptr<Window>> windows;  // description order, never removed

    struct Listener {
        std::string window, event;
        std::uint32_t id;
    };
    mutable std::mutex listeners_mu;
    std::vector<Listener> listeners;
    std::uint32_t next_listener = 1;

    std::atomic<bool> loop_ended{false};

    const Plugin* find_plugin(std::string_view name) const {
        for (const auto& p : plugins)
            if (p.name == name) return &p;
        return nullptr;
    }
};

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() {
    // Blocking work may still use the application; let what runs finish
    // first. Jobs that have not started are given up.
    auto& jobs = *impl_->jobs;
    {
        std::unique_lock lock(jobs.mu);
        jobs.closed = true;
        jobs.cv.wait(lock, [&] { return jobs.pending == 0; });
    }
    // Threads holding the lifeline may still look up managed state: end it
    // (waiting for what runs under it) while every state is still there.
    // Ended later, by the state map's own destruction, a thread inside it
    // could find the map half destroyed, or drop the guard's last reference
    // itself and wait for its own hold.
    if (auto guard = try_state<lifeline::Guard>(); guard && guard->line) guard->line->end();
}

const AppDescription& App::description() const { return impl_->desc; }
Backend& App::backend() { return *impl_->backend; }

bool App::manage_any(std::type_index type, std::any value) {
    std::lock_guard lock(impl_->state_mu);
    if (impl_->states.contains(type)) return false;
    impl_->states.emplace(type, std::move(value));
    impl_->state_order.push_back(type);
    return true;
}

std::any* App::find_state_any(std::type_index type) {
    std::lock_guard lock(impl_->state_mu);
    auto it = impl_->states.find(type);
    // std::map nodes are stable and entries are never removed.
    return it == impl_->states.end() ? nullptr : &it->second;
}

std::any& App::state_any(std::type_index type) {
    if (auto* a = find_state_any(type)) return *a;
    diag::err(std::string("[app] state ") + type.name() + " is not managed");
    std::abort();
}

std::vector<std::type_index> App::managed_order() const {
    std::lock_guard lock(impl_->state_mu);
    return impl_->state_order;
}

Window* App::window(std::string_view label) {
    std::lock_guard lock(impl_->windows_mu);
    for (auto& w : impl_->windows)
        if (w->label() == label) return w.get();
    return nullptr;
}

std::vector<Window*> App::windows() {
    std::lock_guard lock(impl_->windows_mu);
    std::vector<Window*> out;
    for (auto& w : impl_->windows) out.push_back(w.get());
    return out;
}

// ---------------------------------------------------------------- events

std::uint32_t App::add_page_listener(std::string_view window, std::string_view event) {
    std::lock_guard lock(impl_->listeners_mu);
    std::uint32_t id = impl_->next_listener++;
    impl_->listeners.push_back({std::string(window), std::string(event), id});
    return id;
}

void App::remove_page_listener(std::string_view window, std::string_view event, std::uint32_t id) {
    std::lock_guard lock(impl_->listeners_mu);
    std::erase_if(impl_->listeners,
                  [&](const Impl::Listener& l) { return l.id == id && l.window == window && l.event == event; });
}

bool App::page_listens(std::string_view window, std::string_view event) const {
    std::lock_guard lock(impl_->listeners_mu);
    for (const auto& l : impl_->listeners)
        if (l.window == window && l.event == event) return true;
    return false;
}

void App::clear_page_listeners(std::string_view window) {
    std::lock_guard lock(impl_->listeners_mu);
    std::erase_if(impl_->listeners, [&](const Impl::Listener& l) { return l.window == window; });
}

namespace {
// Runs `fn` now when on the main thread, else queues it there.
void on_main(App& app, std::function<void()> fn) {
    if (app.is_main_thread())
        fn();
    else
        app.run_on_main(std::move(fn));
}
}  // namespace

namespace {
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == ':' || c == '/';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

bool App::emit_text(std::string_view event, std::string text) {
    if (!valid_event_name(event)) return false;
    on_main(*this, [this, event = std::string(event), text = std::move(text)] {
        for (Window* w : windows())
            if (page_listens(w->label(), event)) impl_->backend->deliver_event(*w, event, text);
    });
    return true;
}

bool App::emit(std::string_view event, const Json& payload) {
    try {
        return emit_text(event, payload.dump());
    } catch (const std::exception&) {
        return false;  // a payload that cannot be written as JSON is not sent
    }
}

bool App::emit_ordered(std::string_view event, const OrderedJson& payload) {
    try {
        return emit_text(event, payload.dump());
    } catch (const std::exception&) {
        return false;
    }
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    on_main(*this, [this, label = std::string(label), event = std::string(event), text = payload.dump()] {
        Window* w = window(label);
        if (w && page_listens(label, event)) impl_->backend->deliver_event(*w, event, text);
    });
}

// ---------------------------------------------------------------- threads

void App::run_on_main(std::function<void()> fn) {
    if (impl_->loop_ended.load()) return;
    impl_->backend->post(std::move(fn));
}

bool App::is_main_thread() const { return impl_->backend->is_main_thread(); }

void App::spawn_blocking(std::function<void()> fn) {
    auto jobs = impl_->jobs;
    {
        std::lock_guard lock(jobs->mu);
        if (jobs->closed) return;
        ++jobs->pending;
    }
    struct Settle {
        std::shared_ptr<Impl::BlockingJobs> jobs;
        ~Settle() {
            {
                std::lock_guard lock(jobs->mu);
                --jobs->pending;
            }
            jobs->cv.notify_all();
        }
    };
    auto* runtime = async::RT();
    if (!runtime) {
        Settle settle{jobs};
        return;  // the job (and any reply it holds) is dropped
    }
    runtime->spawn_blocking([jobs, fn = std::move(fn)]() mutable {
        // The job's own objects go before the application may.
        Settle settle{jobs};
        auto job = std::move(fn);
        bool closed = false;
        {
            std::lock_guard lock(jobs->mu);
            closed = jobs->closed;
        }
        if (!closed) job();
    });
}

void App::reopen() {
    on_main(*this, [this] {
        if (impl_->run_hook) impl_->run_hook(*this, RunEvent::Reopen);
    });
}

void App::exit(int code) {
    on_main(*this, [this, code] {
        if (impl_->run_hook) impl_->run_hook(*this, RunEvent::ExitRequested);
        impl_->backend->quit(code);
    });
}

// ---------------------------------------------------------------- commands

void App::invoke(const Invoke& incoming, Responder reply) {
    Json empty = Json::object();
    Invoke call = incoming;
    if (!call.args || !call.args->is_object()) call.args = &empty;
    const std::string& cmd = call.command;

    constexpr std::string_view prefix = "plugin:";
    if (cmd.starts_with(prefix)) {
        auto bar = cmd.find('|', prefix.size());
        // Nothing outside our own pages may drive the program, whatever the table says.
        if (!call.local_page || !impl_->desc.acl) {
            reply.reject("Command " + cmd + " not allowed by ACL");
            return;
        }
        if (auto ok = check_command(*impl_->desc.acl, cmd, call.window, call.local_page); !ok) {
            reply.reject(ok.error());
            return;
        }
        if (bar == std::string::npos) {
            reply.reject("Command " + cmd + " not found");
            return;
        }
        std::string_view name = std::string_view(cmd).substr(prefix.size(), bar - prefix.size());
        std::string_view sub = std::string_view(cmd).substr(bar + 1);
        const Plugin* plugin = impl_->find_plugin(name);
        if (!plugin || !plugin->handle) {
            reply.reject("plugin " + std::string(name) + " not found");
            return;
        }
        plugin->handle(*this, call, sub, std::move(reply));
        return;
    }

    if (!call.local_page) {
        reply.reject("Command " + cmd + " refused: the calling page is not the application's own");
        return;
    }
    if (!impl_->handler) {
        reply.reject("Command " + cmd + " not found");
        return;
    }
    impl_->handler(*this, call, std::move(reply));
}

// ---------------------------------------------------------------- paths

std::filesystem::path App::data_dir() const { return paths::data_dir(impl_->desc.identifier); }
std::filesystem::path App::resource_dir() const { return paths::resource_dir(); }

// ---------------------------------------------------------------- Builder

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    window_hook_ = std::move(hook);
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(const AppDescription& desc,
                                                                std::unique_ptr<Backend> backend) {
    if (!backend) return std::unexpected(std::string("no window backend"));
    std::unique_ptr<App> app(new App());
    App::Impl& im = app->impl();
    im.desc = desc;
    im.backend = std::move(backend);
    im.handler = std::move(handler_);
    im.setup = std::move(setup_);
    im.window_hook = std::move(window_hook_);

    std::vector<Plugin> all = builtin_plugins();
    for (auto& p : plugins_) all.push_back(std::move(p));
    plugins_.clear();
    for (auto& p : all) {
        if (im.find_plugin(p.name)) return std::unexpected("plugin " + p.name + " registered twice");
        im.plugins.push_back(std::move(p));
    }
    for (auto& [type, value] : pending_)
        if (!app->manage_any(type, std::move(value)))
            return std::unexpected(std::string("state ") + type.name() + " managed twice");
    pending_.clear();
    for (const auto& p : im.plugins)
        if (p.init)
            if (auto ok = p.init(*app); !ok)
                return std::unexpected("plugin " + p.name + " failed to initialise: " + ok.error());

    App* self = app.get();
    BackendCallbacks cb;
    cb.invoke = [self](const Invoke& call, Responder reply) { self->invoke(call, std::move(reply)); };
    cb.window_event = [self](Window& w, const WindowEvent& ev) {
        if (self->impl().window_hook) self->impl().window_hook(w, ev);
    };
    cb.run_event = [self](RunEvent ev) {
        if (ev == RunEvent::ExitRequested) {
            if (self->impl().run_hook) self->impl().run_hook(*self, RunEvent::ExitRequested);
            self->backend().quit(0);
            return;
        }
        if (self->impl().run_hook) self->impl().run_hook(*self, ev);
    };
    cb.page_loaded = [self](Window& w) { self->clear_page_listeners(w.label()); };
    im.backend->set_callbacks(std::move(cb));
    return app;
}

// ---------------------------------------------------------------- run

int run(App& app, RunEventHook on_run_event) {
    App::Impl& im = app.impl();
    im.run_hook = std::move(on_run_event);
    im.backend->post([&app, &im] {
        for (const WindowConfig& cfg : im.desc.windows) {
            if (!cfg.create) continue;
            auto w = im.backend->create_window(cfg, im.desc);
            if (!w) {
                diag::err("[app] window " + std::string(cfg.label) + " could not be created");
                continue;
            }
            Window* raw = w.get();
            {
                std::lock_guard lock(im.windows_mu);
                im.windows.push_back(std::move(w));
            }
            if (cfg.visible) raw->show();
        }
        if (im.setup) im.setup(app);
        if (im.run_hook) im.run_hook(app, RunEvent::Ready);
    });
    int code = im.backend->run_loop();
    im.loop_ended.store(true);
    if (im.run_hook) im.run_hook(app, RunEvent::Exit);
    return code;
}

}  // namespace framework
