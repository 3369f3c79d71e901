// A private PulseAudio server for a test: its own runtime directory and
// socket, a null sink (whose monitor is no microphone) and, when asked, a
// null source as the microphone. Stopped (and reaped) when destroyed.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace xtest {

class PulseServer {
public:
    explicit PulseServer(bool input_source) : dir_("pulse") {
        const std::string d = dir_.string();
        socket_ = (dir_ / "native").string();
        // No display and no session bus: the server would try to use them.
        std::vector<std::string> argv = {"env",
                                         "-u",
                                         "DISPLAY",
                                         "-u",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "HOME=" + d,
                                         "XDG_RUNTIME_DIR=" + d,
                                         "PULSE_RUNTIME_PATH=" + d,
                                         "PULSE_STATE_PATH=" + d,
                                         "pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--use-pid-file=no",
                                         "--disable-shm=yes",
                                         "--log-target=stderr",
                                         "--log-level=error",
                                         "-L",
                                         "module-null-sink"};
        if (input_source) {
            argv.push_back("-L");
            argv.push_back("module-null-source");
        }
        // The socket last: modules load in order, so once it exists the sink
        // and the source do too, and a client never finds them missing.
        argv.push_back("-L");
        argv.push_back("module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1");
        auto started = platform::process::start(argv, true);
        if (!started) return;
        child_ = *started;
        // Up once its socket is there (it is made after the other modules load).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket_)) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // And answering: on a loaded machine the server may still be on its
        // way to its main loop, which the tests' own time limits must not pay.
        for (;;) {
            auto info = platform::process::run({"pactl", "--server=unix:" + socket_, "info"},
                                               platform::process::Options::within(std::chrono::seconds(5)));
            if (info && info->success()) break;
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        running_ = true;
    }
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    void stop() {
        if (!child_) return;
        platform::process::signal(*child_, SIGTERM);
        platform::process::wait(*child_);
        child_.reset();
        running_ = false;
    }
    bool running() const { return running_; }
    const std::string& socket() const { return socket_; }

private:
    test_support::TempDir dir_;
    std::string socket_;
    std::optional<platform::process::Child> child_;
    bool running_ = false;
};

}  // namespace xtest
