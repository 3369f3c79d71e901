// The hotkey program: `hotkey-tap` runs as a long-lived child with the four
// key names of the settings; its standard output becomes the trigger channel
// that the dispatcher reads, its standard error goes to our log.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/hook.hpp"
#include "platform/process.hpp"

namespace framework {
class App;
}
namespace lifeline {
class Lifeline;
}

namespace hotkey {

// The running `hotkey-tap` child and the trigger channel's ways in, managed
// state of the application; empty until the hotkeys start. The child's pipes
// belong to the reader threads, so the handle keeps only the process itself.
struct HotkeyTap {
    std::mutex mutex;
    std::optional<platform::process::Child> child;
    // The sender through which the toggle command feeds the trigger channel.
    // Replaced by every start that gets as far as creating the channel; never
    // cleared, so the toggle keeps working after the child itself has ended.
    std::timed_mutex sender_mutex;
    std::optional<channel::Sender<std::string>> sender;
    // True while the dispatcher holds a take of any role.
    std::atomic<bool> recording{false};
};

// Starts `bin/hotkey-tap` of the resource directory with the saved keys, its
// readers and the dispatcher. Failures are logged and end the call.
void start(framework::App& app);
// Kills and reaps the running child, then starts again.
void restart(framework::App& app);
// Feeds "FN_DOWN" (or "FN_UP" while a take records) into the trigger channel.
// Errors: "hotkey listener unavailable", "hotkey listener not running",
// "hotkey listener stopped".
std::expected<void, std::string> toggle_dictation(framework::App& app);

// The reader threads' bodies: line by line, trimmed; they end at end of
// file, a read error or a line that is not valid UTF-8, and close `fd`.
void read_stdout(int fd, channel::Sender<std::string> tx);
void log_stderr(int fd);

// The dispatcher: turns the trigger lines into takes until the channel closes
// or the application goes. Each start runs the one installed when it starts,
// on a thread of its own; none is installed until start-up installs the take
// dispatcher (dictation/take_dispatch.hpp), and a test installs its own with
// a `Use`.
using Dispatcher = void(const std::shared_ptr<lifeline::Lifeline>&, channel::Receiver<std::string>);
inline hook::Hook<Dispatcher> DISPATCHER;

// How the dispatcher brings the pill up after a press: run on the main
// thread (the shell installs it; nothing happens until then).
inline hook::Hook<void(framework::App&)> PILL_REQUEST;

}  // namespace hotkey
