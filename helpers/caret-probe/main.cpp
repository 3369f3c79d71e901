// caret-probe: prints one JSON line about the text around the caret of the
// focused element of the frontmost application, then exits with status 0.
// Nothing goes to standard error, not even a library's warnings.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "caret_probe.hpp"

int main() {
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    std::string line;
    try {
        line = caret_probe::reply(platform::ax::current());
    } catch (...) {
        line.clear();
    }
    // The whole line in one write where the pipe allows it.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
