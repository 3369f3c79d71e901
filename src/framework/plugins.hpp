// The framework's plugins. "event", "app" and "window" are the framework's own
// and always present; "opener", "updater" and "process" are registered by the
// program with `Builder::plugin`. Every plugin command reaches its plugin only
// after the ACL granted it to the calling window (`App::invoke`).
//
// Argument keys (JSON object of the call):
//   event   listen {event} -> listener id (number) | unlisten {event, eventId}
//           emit {event, payload?} | emit_to {target, event, payload?}
//           target: a window label, or {kind, label} ({kind: "Any"} = every window)
//   app     version, name, framework_version, identifier, bundle_type,
//           register_listener, remove_listener, supports_multiple_windows: no arguments
//   window  every command takes an optional {label}: the window it acts on
//           (default: the calling window); set_fullscreen and
//           set_ignore_cursor_events take {value: boolean}
//   opener  open_url {url} | reveal_item_in_dir {path}
//   process restart | exit {code?}
//   updater check | download | install | download_and_install
//
// Environment:
//   CORVOLIN_OPENER  the program the opener starts (default "xdg-open"); it is
//                    given one argument, the address or directory to open.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace framework {

// The framework's own plugins, in this order: event, app, window.
std::vector<Plugin> builtin_plugins();

namespace plugins {

// Opens addresses and files with the system's handler. open_url admits only
// addresses matching one of the ACL's opener patterns ("Not allowed to open
// url" otherwise); the handler is started with an argument vector, never a shell.
Plugin opener();

// The updater, configured from the description's updater settings.
Plugin updater();

// Restarts the program. `restart` replaces the process and returns only on
// failure, with the error text (an empty text, which only a stand-in returns,
// answers the call with null); the default re-executes /proc/self/exe with
// the program's own arguments.
using RestartFn = std::function<std::string()>;
Plugin process(RestartFn restart = {});
std::string restart_process();

}  // namespace plugins

namespace opener {
// The opener program for the current environment (CORVOLIN_OPENER or "xdg-open").
// Each started handler is reaped by a `workers` thread, so tests wait for it
// with workers::wait_all().
std::string program();
// Starts the opener program with `target` as its one argument (an argument
// vector, never a shell) and returns once it started, without waiting for
// it; the reason when it could not be started ("failed to start PROGRAM: ...").
std::expected<void, std::string> open(const std::string& target);
}  // namespace opener

}  // namespace framework
