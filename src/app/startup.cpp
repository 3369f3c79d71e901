#include "app/index.hpp"
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/commands.hpp"
#include "connectors/connectors.hpp"
#include "connectors/sessions.hpp"
#include "base/diag.hpp"
#include "dictation/dictation_state.hpp"
#include "base/dotenv.hpp"
#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/backend.hpp"
#include "framework/description.hpp"
#include "framework/instance.hpp"
#include "framework/paths.hpp"
#include "framework/plugins.hpp"
#include "os/hotkey.hpp"
#include "notes/notes_state.hpp"

namespace {

constexpr std::size_t kDescriptionStack = 8 * 1024 * 1024;  // 8,388,608 bytes
constexpr const char* kNoThread = "unable to create thread with 8MiB stack";

// Why the description could not be built: the thread did not start, or the
// build itself failed (with its text).
struct BuildError {
    bool thread_started = true;
    std::string text;
};

struct BuildJob {
    const std::function<const framework::AppDescription&()>* build;
    std::expected<const framework::AppDescription*, std::string> result =
        std::unexpected(std::string("the generated application context failed during creation"));
};

void* build_thread(void* arg) {
    auto* job = static_cast<BuildJob*>(arg);
    try {
        job->result = &(*job->build)();
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    } catch (...) {}
    return nullptr;
}

std::expected<const framework::AppDescription*, BuildError> run_on_large_stack(
    const std::function<const framework::AppDescription&()>& build) {
    BuildJob job{&build};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected(BuildError{false, kNoThread});
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, kDescriptionStack) == 0 &&
                   pthread_create(&thread, &attr, build_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return std::unexpected(BuildError{false, kNoThread});
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected(BuildError{true, std::move(job.result.error())});
    return *job.result;
}

}  // namespace

namespace startup {

std::expected<const framework::AppDescription*, std::string> build_on_large_stack(
    const std::function<const framework::AppDescription&()>& build) {
    auto built = run_on_large_stack(build);
    if (!built) return std::unexpected(std::move(built.error().text));
    return *built;
}

const framework::AppDescription& build_description_or_exit(
    const std::function<const framework::AppDescription&()>& build) {
    auto built = run_on_large_stack(build);
    if (!built) {
        if (!built.error().thread_started)
            diag::err(std::string("[app] ") + kNoThread);
        else
            diag::err("[app] the generated application context failed during creation");
        std::_Exit(101);
    }
    return **built;
}

}  // namespace startup

void on_run_event(framework::App& app, framework::RunEvent event) {
    if (event == framework::RunEvent::Reopen) show_main_window(app);
}

void configure_macos_app_icon(framework::App& app) {
    // The bundle's icon is the window icon here; it lives with the resources.
    std::error_code ec;
    const auto path = app.resource_dir() / "icons" / "128x128.png";
    if (!std::filesystem::is_regular_file(path, ec)) {
        diag::err("[app] icon asset unavailable; leaving the system icon unchanged");
        return;
    }
    const std::string text = path.string();
    if (text.find('\0') != std::string::npos) {
        diag::err("[app] icon path contains an unsupported NUL byte");
        return;
    }
    switch (app.backend().set_app_icon(path)) {
        case framework::IconResult::Applied: diag::out("[app] macOS icon applied: " + text); break;
        case framework::IconResult::LoadFailed: diag::err("[app] failed to load icon from " + text); break;
        case framework::IconResult::Unavailable: diag::err("[app] NSApplication unavailable; icon not applied"); break;
    }
}

void dispatch_command(framework::App& app, const framework::Invoke& call, framework::Responder reply) {
    commands::dispatch(app, call, std::move(reply));
}

namespace startup {

void make_builder(framework::Builder& builder) {
    builder.plugin(framework::plugins::opener())
        .plugin(framework::plugins::updater())
        .plugin(framework::plugins::process());

    builder.manage(std::make_shared<hotkey::HotkeyTap>())
        .manage(std::make_shared<DictationContext>())
        .manage(std::make_shared<PreparedDictation>())
        .manage(std::make_shared<LiveStream>())
        .manage(std::make_shared<LastDictation>())
        .manage(std::make_shared<Connectors>(Connectors{connectors::mcp::McpConnectors::create()}))
        .manage(std::make_shared<notes::NotesState>());
    // The context capture hands its findings to the take state.
    install_capture_hooks();

    builder.setup(setup_app).on_window_event(on_window_event).invoke_handler(dispatch_command);
}

}  // namespace startup

int run(int argc, char** argv) {
    std::error_code ec;
    dotenv::load_nearest(std::filesystem::current_path(ec));

    framework::Builder builder;
    startup::make_builder(builder);
    commands::register_all();

    const auto& description = startup::build_description_or_exit(
        [] -> const framework::AppDescription& { return appconfig::context(appconfig::assets()); });

    // A launch while a copy runs with the same data is the user re-opening it.
    auto instance = framework::instance::claim(framework::paths::data_dir(description.identifier));
    switch (instance->role()) {
        case framework::instance::Role::HandedOver:
            diag::out("[app] already running; asked it to show its window");
            return 0;
        case framework::instance::Role::NoAnswer:
            diag::err("[app] already running, but it did not answer: not starting a second copy");
            return 1;
        case framework::instance::Role::Alone:
            diag::err("[app] later launches can't reach this one (" + instance->detail() + ")");
            break;
        case framework::instance::Role::Primary: break;
    }

    auto app = builder.build(description, framework::make_gtk_backend(&argc, &argv));
    if (!app) {
        diag::err("[app] error while building the application: " + app.error());
        return 101;
    }
    framework::App* handle = app->get();
    instance->serve([handle] { handle->reopen(); });
    int code = framework::run(**app, on_run_event);
    instance.reset();  // no re-open request may reach the application once it is gone
    return code;
}
