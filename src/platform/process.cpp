#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/diag.hpp"
#include "base/workers.hpp"

extern char** environ;

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void close() {
        close_read();
        close_write();
    }
};

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra)
            if (x.starts_with(name)) replaced = true;
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// How the environment and process group of a child are set.
struct SpawnMode {
    bool exact_env = false;  // `env` is the whole environment, not extra entries
    bool own_group = false;  // a new process group led by the child
};

// Starts the child with stdin/stdout/stderr wired to the given descriptors
// (-1: /dev/null for stdin, inherited for the others).
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
                                        const std::vector<std::string>& env, SpawnMode mode = {}) {
    if (argv.empty() || argv[0].empty()) return std::unexpected("failed to start: no program");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    // The child starts with default signal handling and an empty mask, whatever
    // this process has blocked for its own threads.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (mode.own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<std::string> envs;
    std::vector<char*> cenv;
    char** envp = environ;
    if (!env.empty() || mode.exact_env) {
        envs = mode.exact_env ? env : merged_env(env);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        envp = cenv.data();
    }
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected("failed to start " + argv[0] + ": " + diag::os_error(rc));
    return pid;
}

// Opens the pipes given (a null one is not piped), starts the child on their
// child ends and closes those here; on failure every pipe is closed again.
std::expected<pid_t, std::string> spawn_piped(const std::vector<std::string>& argv, Pipe* in, Pipe* out, Pipe* err,
                                              const std::vector<std::string>& env, SpawnMode mode = {}) {
    auto close_all = [&] {
        for (Pipe* p : {in, out, err})
            if (p) p->close();
    };
    if ((in && !in->open()) || (out && !out->open()) || (err && !err->open())) {
        int e = errno;
        close_all();
        return std::unexpected("failed to start " + (argv.empty() ? std::string() : argv[0]) + ": " +
                               diag::os_error(e));
    }
    auto pid = spawn(argv, in ? in->read : -1, out ? out->write : -1, err ? err->write : -1, env, mode);
    if (in) in->close_read();
    if (out) out->close_write();
    if (err) err->close_write();
    if (!pid) close_all();
    return pid;
}

}  // namespace

int reap(int pid, int* signal_out) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (signal_out && WIFSIGNALED(status)) *signal_out = WTERMSIG(status);
    return -1;
}

std::expected<Output, std::string> run(const std::vector<std::string>& argv, const Options& options) {
    Pipe in, out, err;
    auto pid = spawn_piped(argv, options.input ? &in : nullptr, &out, &err, options.env);
    if (!pid) return std::unexpected(pid.error());

    Output result;
    const auto deadline = options.deadline ? std::optional(Clock::now() + *options.deadline) : std::nullopt;
    std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
    if (in.write >= 0) {
        ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
        if (pending.empty()) in.close_write();
    }
    char buf[65536];
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out.read >= 0) out_i = n, fds[n++] = {out.read, POLLIN, 0};
        if (err.read >= 0) err_i = n, fds[n++] = {err.read, POLLIN, 0};
        if (in.write >= 0) in_i = n, fds[n++] = {in.write, POLLOUT, 0};
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                ::kill(*pid, SIGKILL);
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left);
        }
        int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ::kill(*pid, SIGKILL);
            break;
        }
        auto drain = [&](int idx, Pipe& p, std::string& into) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.read, buf, sizeof buf);
            if (got > 0)
                into.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                p.close_read();
        };
        drain(out_i, out, result.out);
        drain(err_i, err, result.err);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in.write, pending.data(), pending.size());
            if (put > 0) pending.remove_prefix(static_cast<std::size_t>(put));
            if ((put < 0 && errno != EINTR && errno != EAGAIN) || pending.empty()) in.close_write();
        }
    }
    in.close(), out.close(), err.close();
    result.status = reap(*pid, &result.signal);
    return result;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    auto pid = spawn(argv, -1, -1, -1, {});
    if (!pid) return std::unexpected(pid.error());
    workers::spawn("reap-child", [pid = *pid] { reap(pid, nullptr); });
    return {};
}

std::expected<Child, std::string> start(const std::vector<std::string>& argv, bool pipe_err,
                                        const std::vector<std::string>& env) {
    Pipe out, err;
    auto pid = spawn_piped(argv, nullptr, &out, pipe_err ? &err : nullptr, env);
    if (!pid) return std::unexpected(pid.error());
    return Child{*pid, out.read, err.read};
}

std::expected<Piped, std::string> start_piped(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& environment) {
    Pipe in, out, err;
    auto pid = spawn_piped(argv, &in, &out, &err, environment, {.exact_env = true, .own_group = true});
    if (!pid) return std::unexpected(pid.error());
    return Piped{*pid, in.write, out.read, err.read};
}

void signal_group(int pgid, int sig) {
    if (pgid > 0) ::killpg(pgid, sig);
}

void signal(const Child& child, int sig) {
    if (child.pid > 0) ::kill(child.pid, sig);
}

int wait(Child& child) {
    if (child.out_fd >= 0) ::close(child.out_fd);
    if (child.err_fd >= 0) ::close(child.err_fd);
    child.out_fd = child.err_fd = -1;
    if (child.pid <= 0) return -1;
    int status = reap(child.pid, nullptr);
    child.pid = -1;
    return status;
}

std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    const bool endless = timeout.count() < 0;
    for (;;) {
        if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (!endless && left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, endless ? -1 : static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

long write_to_pipe(int fd, std::string_view data) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = ::write(fd, data.data(), data.size());
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        timespec zero{};
        sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

std::string opener_program() {
    const char* v = std::getenv("CORVOLIN_OPENER");
    return (v && *v) ? std::string(v) : std::string("xdg-open");
}

}  // namespace platform::process
