#include "os/hotkey.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "store/settings.hpp"

namespace hotkey {

namespace {

// How long the toggle and a start wait for the sender lock before giving up.
constexpr std::chrono::seconds SENDER_LOCK_WAIT{1};

bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        auto d = text_util::decode_utf8_strict(s);
        if (!d) return false;
        s.remove_prefix(d->len);
    }
    return true;
}

// Reads `fd` through an 8 KiB buffer, one line at a time (a carriage return
// before the line feed is dropped; a last line without one still counts),
// and hands each valid line, trimmed, to `take` until it returns false.
// Closes `fd` at the end.
void read_lines(int fd, const std::function<bool(std::string)>& take) {
    char buf[8192];
    std::string line;
    auto finish = [&](std::string raw) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!valid_utf8(raw)) return false;
        return take(std::string(text_util::trim_white_space(raw)));
    };
    for (bool going = true; going;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (!line.empty()) finish(std::move(line));
            break;
        }
        for (ssize_t i = 0; i < got && going; ++i) {
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            going = finish(std::exchange(line, {}));
        }
    }
    ::close(fd);
}

}  // namespace

void read_stdout(int fd, channel::Sender<std::string> tx) {
    read_lines(fd, [&](std::string line) { return tx.send(std::move(line)); });
}

void log_stderr(int fd) {
    read_lines(fd, [](std::string line) {
        if (!line.empty()) diag::out("[hotkey] listener(stderr): " + line);
        return true;
    });
}

void start(framework::App& app) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = app.resource_dir() / "bin" / "hotkey-tap";
    if (!fs::exists(program, ec)) {
        diag::err("[hotkey] hotkey-tap binary not found at " + program.string() +
                  " (build it with scripts/build.sh; it is installed into the resource directory's bin/)");
        return;
    }

    const settings::Hotkeys keys = settings::load(app.data_dir()).hotkeys;
    diag::out("[hotkey] launching listener: dictate='" + keys.dictate + "' command='" + keys.command + "' edit='" +
              keys.edit + "' handsfree='" + keys.handsfree + "'");

    // The names go to the program exactly as stored, each its own argument.
    auto started = platform::process::start({program.string(), keys.dictate, keys.command, keys.edit, keys.handsfree},
                                            /*pipe_err=*/true);
    if (!started) {
        // The process layer names the program before the system's reason.
        std::string reason = started.error();
        const std::string prefix = "failed to start " + program.string() + ": ";
        if (reason.starts_with(prefix)) reason = reason.substr(prefix.size());
        diag::err("[hotkey] failed to spawn hotkey-tap: " + reason);
        return;
    }
    platform::process::Child child = *started;
    // The readers end at the end of the child's output, the dispatcher when
    // every sender is gone or the application has: all for the application's life.
    if (child.err_fd >= 0)
        lifeline::start(
            app, "hotkey-stderr", [fd = child.err_fd](const std::shared_ptr<lifeline::Lifeline>&) { log_stderr(fd); },
            lifeline::Span::application);
    const int out_fd = child.out_fd;
    child.out_fd = child.err_fd = -1;  // the readers own the pipes
    if (out_fd < 0) {
        diag::err("[hotkey] no stdout on hotkey-tap");
        return;
    }

    auto tap = app.try_state<HotkeyTap>();
    if (tap) {
        std::lock_guard lock(tap->mutex);
        tap->child = child;
    }

    auto [tx, rx] = channel::make<std::string>();
    if (tap) {
        tap->recording.store(false);
        std::unique_lock lock(tap->sender_mutex, SENDER_LOCK_WAIT);
        if (lock) tap->sender = tx;
    }
    lifeline::start(
        app, "hotkey-stdout",
        [fd = out_fd, tx = std::move(tx)](const std::shared_ptr<lifeline::Lifeline>&) mutable {
            read_stdout(fd, std::move(tx));
        },
        lifeline::Span::application);
    lifeline::start(
        app, "hotkey-dispatch",
        [rx = std::make_shared<channel::Receiver<std::string>>(std::move(rx))](
            const std::shared_ptr<lifeline::Lifeline>& line) { DISPATCHER(line, std::move(*rx)); },
        lifeline::Span::application);
}

void restart(framework::App& app) {
    if (auto tap = app.try_state<HotkeyTap>()) {
        std::lock_guard lock(tap->mutex);
        if (auto child = std::exchange(tap->child, std::nullopt)) {
            platform::process::signal(*child, SIGKILL);
            platform::process::wait(*child);
        }
    }
    start(app);
}

std::expected<void, std::string> toggle_dictation(framework::App& app) {
    auto tap = app.try_state<HotkeyTap>();
    if (!tap) return std::unexpected("hotkey listener not running");
    const bool recording = tap->recording.load();
    std::unique_lock lock(tap->sender_mutex, SENDER_LOCK_WAIT);
    if (!lock) return std::unexpected("hotkey listener unavailable");
    if (!tap->sender) return std::unexpected("hotkey listener not running");
    if (!tap->sender->send(recording ? "FN_UP" : "FN_DOWN")) return std::unexpected("hotkey listener stopped");
    return {};
}

}  // namespace hotkey
