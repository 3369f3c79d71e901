// A child program's output read line by line under a deadline, for the tests
// that start programs and wait for what they print.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace test_support {

// The first line read from `fd` that starts with `prefix`, within `timeout`
// in all; the lines before it are skipped, what follows it stays in `buffer`.
// None at the deadline or at the end of the output.
inline std::optional<std::string> line_with(int fd, std::string& buffer, std::string_view prefix,
                                            std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::max(std::chrono::milliseconds(0),
                     std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        auto line = platform::process::read_line(fd, buffer, left);
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line;
    }
}

}  // namespace test_support
