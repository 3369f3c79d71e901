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
//   updater check | download {onEvent?} | install | download_and_install {onEvent?}
//
// Environment:
//   CORVOLIN_OPENER  the program the opener starts (default "xdg-open"); it is
//                    given one argument, the address or directory to open.
//   CORVOLIN_UPDATE_ENDPOINT, SSL_CERT_FILE: see framework/updater.hpp.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/updater.hpp"

namespace framework {

// The framework's own plugins, in this order: event, app, window.
std::vector<Plugin> builtin_plugins();

namespace plugins {

// Opens addresses and files with the system's handler. open_url admits only
// addresses matching one of the ACL's opener patterns ("Not allowed to open
// url" otherwise); the handler is started with an argument vector, never a shell.
Plugin opener();

// The updater, configured from the description's updater settings (see
// framework/updater.hpp). Commands, each answered from a thread of its own:
//   check                 -> {version, currentVersion, date, body} of a newer
//                            release for this platform, else null
//   download {onEvent?}   the release found by the last check, into the data
//                         directory, its signature checked
//   install               the downloaded release, into the running program's prefix
//   download_and_install {onEvent?}
// `onEvent` names an event that only the calling window receives, in order:
// {event: "Started", data: {contentLength: number|null}}, then
// {event: "Progress", data: {chunkLength}} (chunks coalesced; their sum is
// the bytes received), then {event: "Finished"}; the signature check and the
// install follow, then the reply.
Plugin updater(updater::Options options = {});

// The program as it was started: its path (/proc/self/exe resolved) and its
// arguments, read on the first call. The process and updater plugins call it
// when they are made, at start-up, because an install replaces the file and
// /proc/self/exe then names the old, deleted one.
struct ProgramImage {
    std::filesystem::path path;
    std::vector<std::string> args;
};
const ProgramImage& program_at_start();

// Replaces the process with `path` run with `args` (argv[0] included);
// returns only on failure, with the error text.
using ExecFn = std::function<std::string(const std::filesystem::path& path, const std::vector<std::string>& args)>;
std::string exec_program(const std::filesystem::path& path, const std::vector<std::string>& args);

// Restarts the program. `restart` replaces the process and returns only on
// failure, with the error text (an empty text, which only a stand-in returns,
// answers the call with null); the default runs the program as started
// (program_at_start) again through `exec`.
using RestartFn = std::function<std::string()>;
Plugin process(RestartFn restart = {});
RestartFn restart_with(ExecFn exec = exec_program);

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
