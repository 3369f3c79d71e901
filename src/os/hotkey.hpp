// The hotkey program: `hotkey-tap` runs as a long-lived child with the four
// key names of the settings; its standard output becomes the trigger channel
// that the dispatcher reads, its standard error goes to our log.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "platform/process.hpp"

namespace framework {
class App;
}

namespace hotkey {

// The running `hotkey-tap` child, behind a mutex; empty until the hotkeys
// start. Its pipes belong to the reader threads, so the handle keeps only
// the process itself.
struct HotkeyTap {
    std::mutex mutex;
    std::optional<platform::process::Child> child;
};

// The sender through which the toggle command feeds the trigger channel.
// Replaced by every start that gets as far as creating the channel; never
// cleared, so the toggle keeps working after the child itself has ended.
struct UiSender {
    std::timed_mutex mutex;
    std::optional<channel::Sender<std::string>> sender;
};
extern UiSender UI_TX;

// True while the dispatcher holds a take of any role.
extern std::atomic<bool> RECORDING;

// Starts `bin/hotkey-tap` of the resource directory with the saved keys, its
// readers and the dispatcher. Failures are logged and end the call.
void start(framework::App& app);
// Kills and reaps the running child, then starts again.
void restart(framework::App& app);
// Feeds "FN_DOWN" (or "FN_UP" while a take records) into the trigger channel.
// Errors: "hotkey listener unavailable", "hotkey listener not running",
// "hotkey listener stopped".
std::expected<void, std::string> toggle_dictation();

// The reader threads' bodies: line by line, trimmed; they end at end of
// file, a read error or a line that is not valid UTF-8, and close `fd`.
void read_stdout(int fd, channel::Sender<std::string> tx);
void log_stderr(int fd);

// The dispatcher: turns the trigger lines into takes until the channel closes.
void dispatch(framework::App& app, channel::Receiver<std::string> rx);

// How the dispatcher brings the pill up after a press: run on the main
// thread (the shell installs it; nothing happens until then).
using PillRequest = std::function<void(framework::App&)>;
void set_pill_request(PillRequest request);

// Tests put their own dispatcher in place of `dispatch` while this lives.
using Dispatcher = std::function<void(framework::App&, channel::Receiver<std::string>)>;
class UseDispatcher {
public:
    explicit UseDispatcher(Dispatcher fn);
    ~UseDispatcher();
    UseDispatcher(const UseDispatcher&) = delete;
    UseDispatcher& operator=(const UseDispatcher&) = delete;

private:
    Dispatcher previous_;
};

}  // namespace hotkey
