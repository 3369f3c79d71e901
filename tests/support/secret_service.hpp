// A real Secret Service for tests and benchmarks: a private session bus that
// activates nothing and gnome-keyring's secrets component on it, with a home,
// data and runtime directory of their own, unlocked with a throw-away
// password. Optionally the bus alone, where no Secret Service ever answers.
#pragma once

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace secret_service_support {

namespace fs = std::filesystem;

// A child process with its standard input and output on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // write end of its stdin
    int out = -1;  // read end of its stdout

    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int in_pipe[2], out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        Child c;
        int rc = ::posix_spawnp(&c.pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        if (rc != 0) {
            ::close(in_pipe[1]);
            ::close(out_pipe[0]);
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        c.in = in_pipe[1];
        c.out = out_pipe[0];
        return c;
    }
    std::string read_line() const {
        std::string line;
        char ch;
        while (::read(out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
        return line;
    }
    void stop() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        in = out = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    }
};

// This process's environment with `overrides` ("NAME=value") in place.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string name = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Waits (real time, at most 10 s) until a program owns the Secret Service name.
inline bool wait_for_secret_service(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    bool owned = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        GVariant* r =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) {
            gboolean has = FALSE;
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
            owned = has;
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    return owned;
}

// The daemons in `dir` (which must exist). `failure` says what did not come
// up; `address` is the bus to put in DBUS_SESSION_BUS_ADDRESS.
struct Daemons {
    fs::path dir;
    Child bus, keyring;
    std::string address;
    std::string failure;

    explicit Daemons(fs::path directory, bool with_keyring = true) : dir(std::move(directory)) {
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::create_directories(dir / "data");
        // A bus of our own that activates nothing: only the daemon started
        // below can answer for the Secret Service.
        std::ofstream(dir / "bus.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                   dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        try {
            bus = Child::start(
                {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"},
                environment_with({}));
            address = bus.read_line();
            if (address.empty()) {
                failure = "dbus-daemon printed no address";
                return;
            }
            if (!with_keyring) return;
            keyring = Child::start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                   environment_with({"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + dir.string(),
                                                     "XDG_DATA_HOME=" + (dir / "data").string(),
                                                     "XDG_RUNTIME_DIR=" + (dir / "run").string()}));
        } catch (const std::exception& e) {
            failure = e.what();
            return;
        }
        // The login keyring's password (gnome-keyring creates and unlocks
        // the login keyring only for a non-empty one); a throw-away keyring.
        const std::string password = "corvolin-test-keyring";
        (void)!::write(keyring.in, password.data(), password.size());
        ::close(keyring.in);
        keyring.in = -1;
        if (!wait_for_secret_service(address)) failure = "gnome-keyring did not come up";
    }
    ~Daemons() {
        keyring.stop();
        bus.stop();
    }
    Daemons(const Daemons&) = delete;
    Daemons& operator=(const Daemons&) = delete;
};

}  // namespace secret_service_support
