// editor-probe: prints the visible text of the focused window of the
// frontmost application and one diagnostic line on standard error; always
// exits with status 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "editor_probe.hpp"

namespace {
void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}
}  // namespace

int main() {
    // Our own lines go to the standard error we were given; libraries' warnings
    // go nowhere, so the reader relays only what this program says.
    int err = ::dup(STDERR_FILENO);
    if (err < 0) err = STDERR_FILENO;
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0 && err != STDERR_FILENO) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    try {
        const auto o = editor_probe::run(platform::ax::current());
        write_all(err, o.err);
        write_all(STDOUT_FILENO, o.out);
    } catch (...) {}
    return 0;
}
