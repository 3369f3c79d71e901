// One-line diagnostics on standard output and standard error. Every line of
// the program goes through here so tests can capture and check them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diag {

// Writes one line (a newline is added) to standard output / standard error.
void out(std::string_view line);
void err(std::string_view line);

// The system's description of an errno value: "No such file or directory (os error 2)".
std::string os_error(int errnum);

// While a Capture lives, lines are recorded instead of written. Captures nest:
// the innermost one receives the lines. Meant for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> out_lines() const;
    std::vector<std::string> err_lines() const;
    // Every line, stdout and stderr interleaved, each prefixed "out: " or "err: ".
    std::vector<std::string> all_lines() const;
    void clear();

    // Used by out/err (under their lock).
    void record(bool to_err, std::string_view line);

private:
    Capture* outer_;
    std::vector<std::pair<bool, std::string>> lines_;
};

}  // namespace diag
