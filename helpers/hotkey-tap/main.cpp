// hotkey-tap: watches the keyboard for up to four trigger keys and reports
// every press and release of one as a line on standard output (READY,
// FN_DOWN/FN_UP, CMD_*, EDIT_*, AGENT_*); notes go to standard error.
//
//   hotkey-tap [DICTATE [COMMAND [EDIT [HANDSFREE]]]]
//
// Environment:
//   CORVOLIN_FN_KEYSYM     the keysym standing in for the fn key (default Menu)
//   CORVOLIN_HOTKEY_SCRIPT read key events from this file or pipe instead of
//                          the X server (tests)
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "key_source.hpp"
#include "tap.hpp"

namespace {

// One protocol line, in one write: the reader sees it the moment it happens.
void emit(const std::string& line) {
    std::string out = line + "\n";
    std::string_view rest(out);
    while (!rest.empty()) {
        ssize_t put = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
}

void note(const std::string& line) {
    std::string out = line + "\n";
    [[maybe_unused]] ssize_t put = ::write(STDERR_FILENO, out.data(), out.size());
}

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    // The terminate signal is taken from a descriptor in the loop below, so
    // the watch is removed before the program ends.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    const int signal_fd = ::signalfd(-1, &term, SFD_CLOEXEC);
    if (signal_fd < 0) {
        note(std::string("cannot watch the terminate signal: ") + std::strerror(errno));
        return 1;
    }

    const auto names = tap::key_names(argc, argv);
    auto channels = tap::build_channels(names, note);
    const std::string fn_keysym = env_or("CORVOLIN_FN_KEYSYM", "Menu");
    const auto grab = tap::keysyms_to_grab(channels, fn_keysym);
    tap::Tap tap(std::move(channels), fn_keysym, emit);

    const std::string script = env_or("CORVOLIN_HOTKEY_SCRIPT", "");
    auto source = script.empty() ? tap::x11_source(note) : tap::scripted_source(script, note);

    bool installed = false;
    bool ready_printed = false;
    auto install_if_trusted = [&] {
        if (installed || !source->trusted()) return;
        if (!source->install(grab)) return;
        installed = true;
        if (ready_printed) return;
        ready_printed = true;
        emit("READY");
        note("Accessibility granted \u2014 key monitor active (dictate=" + names[0] + " command=" + names[1] +
             " edit=" + names[2] + " handsfree=" + names[3] + ")");
    };
    auto on_key = [&](const tap::KeyEvent& e) { tap.on_key_event(e); };

    if (!source->trusted()) note("WAITING_FOR_ACCESSIBILITY");
    install_if_trusted();
    if (installed && !source->pump(on_key)) {
        source->remove();
        return 0;
    }

    using Clock = std::chrono::steady_clock;
    auto next_tick = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {source->fd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        int wait_ms = -1;
        if (!installed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = ::poll(fds, count, wait_ms);
        if (ready < 0 && errno != EINTR) {
            note(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info;
            [[maybe_unused]] ssize_t got = ::read(signal_fd, &info, sizeof info);
            source->remove();
            return 0;
        }
        if (ready > 0 && count == 2 && fds[1].revents) {
            if (!source->pump(on_key)) {
                source->remove();
                return 0;
            }
        }
        if (!installed && Clock::now() >= next_tick) {
            next_tick += std::chrono::seconds(1);
            install_if_trusted();
            if (installed && !source->pump(on_key)) {
                source->remove();
                return 0;
            }
        }
    }
}
