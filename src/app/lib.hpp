// Start-up of the main program and the hooks it installs.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace framework {
class App;
class Builder;
class Window;
struct WindowEvent;
struct Invoke;
class Responder;
struct AppDescription;
enum class RunEvent;
}  // namespace framework

// The whole life of the program: loads `.env`, builds the application with its
// plugins, managed state and hooks, and runs the event loop.
int run(int argc, char** argv);

// The run-event hook: a reopen request shows the main window.
void on_run_event(framework::App& app, framework::RunEvent event);

// Sets the application's icon from the resources, or says why it did not.
void configure_macos_app_icon(framework::App& app);

// Shows, unminimises and focuses the main window (src/window_state.cpp).
void show_main_window(framework::App& app);

// The hooks that start-up installs (src/setup.cpp). The window-event hook acts
// for the application whose set-up ran last; on_app_window_event names it.
void setup_app(framework::App& app);
void on_window_event(framework::Window& window, const framework::WindowEvent& event);
void on_app_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);
void dispatch_command(framework::App& app, const framework::Invoke& call, framework::Responder reply);

namespace startup {

// Registers the plugins (opener, updater, process), the seven managed states in
// their order and the three hooks.
void make_builder(framework::Builder& builder);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. The error
// is "unable to create thread with 8MiB stack" when the thread cannot start, or
// the failure of `build` itself.
std::expected<const framework::AppDescription*, std::string> build_on_large_stack(
    const std::function<const framework::AppDescription&()>& build);

// Builds the description on the large stack, or prints why it failed and ends
// the process with status 101.
const framework::AppDescription& build_description_or_exit(
    const std::function<const framework::AppDescription&()>& build);

}  // namespace startup
