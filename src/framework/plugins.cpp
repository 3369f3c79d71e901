#include "framework/plugins.hpp"

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/diag.hpp"
#include "platform/process.hpp"
#include "framework/acl.hpp"
#include "framework/backend.hpp"
#include "base/workers.hpp"

extern char** environ;

namespace framework {

namespace {

// ------------------------------------------------------------ arguments

std::string invalid_arg(std::string_view key, std::string_view cmd, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}
std::string missing_key(std::string_view key, std::string_view cmd) {
    return invalid_arg(key, cmd, "command " + std::string(cmd) + " missing required key " + std::string(key));
}

const Json* find_arg(const Invoke& call, std::string_view key) {
    if (!call.args || !call.args->is_object()) return nullptr;
    auto it = call.args->find(std::string(key));
    if (it == call.args->end() || it->is_null()) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> string_arg(const Invoke& call, std::string_view cmd, std::string_view key) {
    const Json* v = find_arg(call, key);
    if (!v) return std::unexpected(missing_key(key, cmd));
    if (!v->is_string()) return std::unexpected(invalid_arg(key, cmd, "invalid type: expected a string"));
    return v->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Invoke& call, std::string_view cmd, std::string_view key) {
    const Json* v = find_arg(call, key);
    if (!v) return std::unexpected(missing_key(key, cmd));
    if (!v->is_boolean()) return std::unexpected(invalid_arg(key, cmd, "invalid type: expected a boolean"));
    return v->get<bool>();
}

// Runs `fn` on the main thread (at once when already there).
void on_main(App& app, std::function<void()> fn) {
    if (app.is_main_thread())
        fn();
    else
        app.run_on_main(std::move(fn));
}

// ------------------------------------------------------------ event

void handle_event(App& app, const Invoke& call, std::string_view cmd, Responder reply) {
    if (cmd == "listen") {
        auto event = string_arg(call, cmd, "event");
        if (!event) return reply.reject(event.error());
        return reply.resolve(app.add_page_listener(call.window, *event));
    }
    if (cmd == "unlisten") {
        auto event = string_arg(call, cmd, "event");
        if (!event) return reply.reject(event.error());
        const Json* id = find_arg(call, "eventId");
        if (!id) return reply.reject(missing_key("eventId", cmd));
        if (!id->is_number_unsigned())
            return reply.reject(invalid_arg("eventId", cmd, "invalid type: expected a listener id"));
        app.remove_page_listener(call.window, *event, id->get<std::uint32_t>());
        return reply.resolve(nullptr);
    }
    if (cmd == "emit" || cmd == "emit_to") {
        auto event = string_arg(call, cmd, "event");
        if (!event) return reply.reject(event.error());
        const Json* p = find_arg(call, "payload");
        Json payload = p ? *p : Json(nullptr);
        if (cmd == "emit") {
            app.emit(*event, payload);
            return reply.resolve(nullptr);
        }
        const Json* target = find_arg(call, "target");
        if (!target) return reply.reject(missing_key("target", cmd));
        if (target->is_string()) {
            app.emit_to(target->get<std::string>(), *event, payload);
        } else if (target->is_object()) {
            std::string kind = target->value("kind", std::string());
            auto label = target->find("label");
            if (kind == "Any")
                app.emit(*event, payload);
            else if (label != target->end() && label->is_string())
                app.emit_to(label->get<std::string>(), *event, payload);
            // {kind: "App"} and other label-less targets have no page to reach.
        } else {
            return reply.reject(invalid_arg("target", cmd, "invalid type: expected a window label or target"));
        }
        return reply.resolve(nullptr);
    }
    reply.reject(unknown_command("event", cmd));
}

// ------------------------------------------------------------ app

// The version of this framework, answered to "plugin:app|framework_version".
constexpr std::string_view kFrameworkVersion = "1.0.0";

void handle_app(App& app, const Invoke&, std::string_view cmd, Responder reply) {
    const AppDescription& d = app.description();
    if (cmd == "version") return reply.resolve(std::string(d.version));
    if (cmd == "name") return reply.resolve(std::string(d.product_name));
    if (cmd == "identifier") return reply.resolve(std::string(d.identifier));
    if (cmd == "framework_version") return reply.resolve(std::string(kFrameworkVersion));
    // The program is not started from a recognised package format.
    if (cmd == "bundle_type") return reply.resolve(nullptr);
    if (cmd == "supports_multiple_windows") return reply.resolve(true);
    // Listeners of the application-level back button, which desktops lack.
    if (cmd == "register_listener" || cmd == "remove_listener") return reply.resolve(nullptr);
    reply.reject(unknown_command("app", cmd));
}

// ------------------------------------------------------------ window

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

void handle_window(App& app, const Invoke& call, std::string_view cmd, Responder reply) {
    std::string label = call.window;
    if (const Json* l = find_arg(call, "label")) {
        if (!l->is_string()) return reply.reject(invalid_arg("label", cmd, "invalid type: expected a string"));
        label = l->get<std::string>();
    }
    if (cmd == "get_all_windows") {
        Json labels = Json::array();
        for (Window* w : app.windows()) labels.push_back(w->label());
        return reply.resolve(std::move(labels));
    }
    Window* w = app.window(label);
    if (!w) return reply.reject("window not found");
    const WindowConfig& cfg = w->config();

    // Reads.
    if (cmd == "scale_factor") return reply.resolve(w->scale_factor());
    if (cmd == "inner_position" || cmd == "outer_position") return reply.resolve(position_json(w->outer_position()));
    if (cmd == "inner_size") return reply.resolve(size_json(w->inner_size()));
    if (cmd == "outer_size") return reply.resolve(size_json(w->outer_size()));
    if (cmd == "is_fullscreen") return reply.resolve(w->is_fullscreen());
    if (cmd == "is_minimized") return reply.resolve(w->is_minimized());
    if (cmd == "is_maximized") return reply.resolve(w->is_maximized());
    if (cmd == "is_focused") return reply.resolve(w->is_focused());
    if (cmd == "is_visible") return reply.resolve(w->is_visible());
    if (cmd == "is_decorated") return reply.resolve(cfg.decorations);
    if (cmd == "is_resizable") return reply.resolve(cfg.resizable);
    if (cmd == "is_maximizable") return reply.resolve(cfg.maximizable);
    if (cmd == "is_minimizable") return reply.resolve(cfg.minimizable);
    if (cmd == "is_closable") return reply.resolve(cfg.closable);
    if (cmd == "is_enabled") return reply.resolve(true);
    if (cmd == "is_always_on_top") return reply.resolve(cfg.always_on_top);
    if (cmd == "title") return reply.resolve(std::string(cfg.title));
    if (cmd == "theme") return reply.resolve("light");
    // The framework knows no monitors; screens come from the platform layer.
    if (cmd == "current_monitor" || cmd == "primary_monitor" || cmd == "monitor_from_point")
        return reply.resolve(nullptr);
    if (cmd == "available_monitors") return reply.resolve(Json::array());
    if (cmd == "cursor_position") return reply.reject("cursor position is not available");
    if (cmd == "activity_name" || cmd == "scene_identifier") return reply.reject("unsupported on this platform");

    // Changes, made on the main thread; the reply follows the change.
    std::function<void()> change;
    if (cmd == "start_dragging") {
        change = [w] { w->start_dragging(); };
    } else if (cmd == "toggle_maximize") {
        change = [w] { w->toggle_maximize(); };
    } else if (cmd == "internal_toggle_maximize") {
        // The title-bar double click: only windows the user may resize.
        change = [w, on = cfg.resizable && cfg.maximizable] {
            if (on) w->toggle_maximize();
        };
    } else if (cmd == "set_fullscreen" || cmd == "set_ignore_cursor_events") {
        auto value = bool_arg(call, cmd, "value");
        if (!value) return reply.reject(value.error());
        if (cmd == "set_fullscreen")
            change = [w, v = *value] { w->set_fullscreen(v); };
        else
            change = [w, v = *value] { w->set_ignore_cursor_events(v); };
    } else {
        return reply.reject(unknown_command("window", cmd));
    }
    on_main(app, [change = std::move(change), reply = std::move(reply)] {
        change();
        reply.resolve(nullptr);
    });
}

// ------------------------------------------------------------ opener

using platform::process::spawn_detached;

void handle_opener(App& app, const Invoke& call, std::string_view cmd, Responder reply) {
    if (cmd == "open_url") {
        auto url = string_arg(call, cmd, "url");
        if (!url) return reply.reject(url.error());
        // The ACL's opener scope says which addresses may be opened.
        const Acl* acl = app.description().acl;
        if (!acl) return reply.reject("Not allowed to open url");
        if (auto ok = check_opener_url(*acl, *url); !ok) return reply.reject(ok.error());
        if (auto ok = spawn_detached({opener::program(), *url}); !ok) return reply.reject(ok.error());
        return reply.resolve(nullptr);
    }
    if (cmd == "reveal_item_in_dir") {
        auto path = string_arg(call, cmd, "path");
        if (!path) return reply.reject(path.error());
        std::filesystem::path p(*path);
        std::error_code ec;
        if (!p.is_absolute() || !std::filesystem::exists(p, ec)) return reply.reject("path does not exist: " + *path);
        std::filesystem::path dir = p.lexically_normal().parent_path();
        if (dir.empty()) dir = "/";
        if (auto ok = spawn_detached({opener::program(), dir.string()}); !ok) return reply.reject(ok.error());
        return reply.resolve(nullptr);
    }
    reply.reject(unknown_command("opener", cmd));
}

}  // namespace

// ------------------------------------------------------------ public

std::string opener::program() { return platform::process::opener_program(); }

std::expected<void, std::string> opener::open(const std::string& target) { return spawn_detached({program(), target}); }

std::vector<Plugin> builtin_plugins() {
    std::vector<Plugin> out;
    out.push_back({"event", handle_event, {}});
    out.push_back({"app", handle_app, {}});
    out.push_back({"window", handle_window, {}});
    return out;
}

namespace plugins {

Plugin opener() { return {"opener", handle_opener, {}}; }

const ProgramImage& program_at_start() {
    static const ProgramImage image = [] {
        ProgramImage out;
        std::error_code ec;
        out.path = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t start = 0; start < raw.size();) {
            std::size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            out.args.emplace_back(raw, start, end - start);
            start = end + 1;
        }
        return out;
    }();
    return image;
}

std::string exec_program(const std::filesystem::path& path, const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(path.c_str(), argv.data());
    return std::string("restart failed: ") + std::strerror(errno);
}

RestartFn restart_with(ExecFn exec) {
    const ProgramImage& image = program_at_start();
    return [image, exec = std::move(exec)]() -> std::string {
        if (image.path.empty()) return "cannot find the running program";
        if (image.args.empty()) return "cannot read the program's arguments";
        return exec(image.path, image.args);
    };
}

Plugin process(RestartFn restart) {
    if (!restart) restart = restart_with();
    return {"process",
            [restart](App& app, const Invoke& call, std::string_view cmd, Responder reply) {
                if (cmd == "restart") {
                    on_main(app, [restart, reply] {
                        // A real restart does not come back; an injected one may.
                        std::string error = restart();
                        if (error.empty())
                            reply.resolve(nullptr);
                        else
                            reply.reject(error);
                    });
                    return;
                }
                if (cmd == "exit") {
                    int code = 0;
                    if (const Json* c = find_arg(call, "code")) {
                        if (!c->is_number_integer())
                            return reply.reject(invalid_arg("code", cmd, "invalid type: expected an integer"));
                        code = c->get<int>();
                    }
                    app.exit(code);
                    return reply.resolve(nullptr);
                }
                reply.reject(unknown_command("process", cmd));
            },
            {}};
}

}  // namespace plugins
}  // namespace framework
