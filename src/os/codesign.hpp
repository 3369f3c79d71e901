// The program's verdict on its own code signature: stable (signed with an
// identity that carries a team) or unstable, with the sentence that says why.
// Computed once per process, on first use.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace codesign {

struct Stable {
    std::string identifier;  // empty when the signature names none
    std::string team;        // never empty
    bool operator==(const Stable&) const = default;
};
struct Unstable {
    std::string reason;
    bool operator==(const Unstable&) const = default;
};
using Stability = std::variant<Stable, Unstable>;

// The signing tool that reports on a program.
inline constexpr const char* TOOL = "/usr/bin/codesign";

// Runs `tool` on the running executable and classifies its report. Never
// fails: every failure is an Unstable verdict.
Stability probe(const std::string& tool = TOOL);

// The verdict for a report of the signing tool (its standard error followed
// by its standard output).
Stability classify(std::string_view report);

// The value after `key` on the first line (trimmed) that begins with it,
// trimmed again; none when no line does.
std::optional<std::string> parse(std::string_view text, std::string_view key);

// The verdict as the start-up line shows it after "[app] code signature: ".
std::string describe(const Stability& verdict);

// A verdict computed by its first reader and only read afterwards; a reader
// arriving while the first still probes waits for the same value.
class Cell {
public:
    explicit Cell(std::string tool = TOOL) : tool_(std::move(tool)) {}
    const Stability& get();

private:
    std::string tool_;
    std::once_flag once_;
    std::optional<Stability> value_;
};

// The process's own verdict.
extern Cell STABILITY;

}  // namespace codesign
