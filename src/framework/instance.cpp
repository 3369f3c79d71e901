#include "framework/instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace framework::instance {

namespace {

// One line each way.
constexpr std::string_view kRequest = "reopen";
constexpr std::string_view kAnswer = "ok";
// How long a later launch waits for the running copy, and how long the
// running copy waits for a request line.
constexpr int kAnswerTimeoutMs = 3000;
constexpr int kRequestTimeoutMs = 1000;

std::string error_text(int err) { return std::system_category().message(err); }

// The abstract-namespace address: a leading NUL, then the name (no file).
socklen_t make_address(const std::string& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// Waits until `fd` is readable (or writable) within the time left; false on
// time-out or error.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Reads one line (without its newline) of at most 64 bytes.
bool read_line(int fd, int timeout_ms, std::string& line) {
    line.clear();
    while (line.size() < 64) {
        if (!wait_for(fd, POLLIN, timeout_ms)) return false;
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string socket_name(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(data_dir, ec);
    if (ec) p = data_dir.lexically_normal();
    // FNV-1a, 64 bits: stable across builds, so every version finds the others.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : p.string()) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "com.corvolin.app-";
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(h >> shift) & 0xf]);
    return name;
}

std::unique_ptr<Instance> claim(const std::filesystem::path& data_dir) {
    std::unique_ptr<Instance> self(new Instance());
    sockaddr_un addr;
    const socklen_t len = make_address(socket_name(data_dir), addr);

    // A copy that is just ending frees the name between our bind and our
    // connect; try again a few times before giving up on it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            self->detail_ = "socket: " + error_text(errno);
            return self;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            if (::listen(fd, 8) != 0) {
                self->detail_ = "listen: " + error_text(errno);
                ::close(fd);
                return self;
            }
            self->fd_ = fd;
            self->role_ = Role::Primary;
            return self;
        }
        int bind_err = errno;
        if (bind_err != EADDRINUSE) {
            self->detail_ = "bind: " + error_text(bind_err);
            ::close(fd);
            return self;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            int err = errno;
            ::close(fd);
            if (err == ECONNREFUSED || err == ENOENT) continue;
            self->detail_ = "connect: " + error_text(err);
            return self;
        }
        // Somebody else could hold a name derived from our path; they get
        // nothing from us and we don't take their word.
        if (!same_user(fd)) {
            ::close(fd);
            self->detail_ = "the name is held by another user";
            return self;
        }
        std::string answer;
        bool ok =
            send_all(fd, std::string(kRequest) + "\n") && read_line(fd, kAnswerTimeoutMs, answer) && answer == kAnswer;
        ::close(fd);
        if (ok) {
            self->role_ = Role::HandedOver;
        } else {
            self->role_ = Role::NoAnswer;
            self->detail_ = "the running copy did not answer";
        }
        return self;
    }
    self->detail_ = "the name stayed busy";
    return self;
}

void Instance::serve(std::function<void()> on_reopen) {
    if (role_ != Role::Primary || server_.joinable()) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return;
    server_ = std::thread([listen_fd = fd_, wake = wake_, on_reopen = std::move(on_reopen)] {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake, POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::string line;
            if (same_user(conn) && read_line(conn, kRequestTimeoutMs, line) && line == kRequest) {
                on_reopen();
                (void)send_all(conn, std::string(kAnswer) + "\n");
            }
            ::close(conn);
        }
    });
}

Instance::~Instance() {
    if (server_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        server_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace framework::instance
