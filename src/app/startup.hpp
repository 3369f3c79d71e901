// Start-up of the main program: the application builder with its plugins,
// managed state and hooks. The program's entry points and hooks themselves
// (`run`, `setup_app`, ...) are declared in app/index.hpp.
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
