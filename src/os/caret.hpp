// The text around the caret of the focused field, and how the program reads it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace framework {
class App;
}

namespace caret {

// The text around the caret: up to 600 characters before the selection, up
// to 20000 of the selection and up to 600 after it, as caret-probe cut them.
struct Caret {
    std::string role;  // "?" when the element has none
    std::string before;
    std::string selected;
    std::string after;
    bool truncated = false;  // more text precedes the caret than `before` holds

    Caret clone() const { return *this; }
    bool operator==(const Caret&) const = default;
};

// ---- Reading the caret through caret-probe, and checking a paste.

// The caret-probe reply as read from its JSON line.
struct Response {
    bool ok = false;
    std::string reason;
    std::string role;
    std::string before;
    std::string selected;
    std::string after;
    bool truncated = false;
};

// Strict reading of one reply: "ok" required, the other keys default, a
// repeated key, a value of another type or trailing text refused; extra keys
// ignored. The error is the parser's message.
std::expected<Response, std::string> parse_response(std::string_view text);

// Runs `bin/caret-probe` of the resource directory with a 400 ms deadline and
// returns the caret it reports; none after at most one log line otherwise.
std::optional<Caret> read(const framework::App& app);

enum class Verification { Verified, NotFound, Skipped };
std::string_view name(Verification v);

// The verdict for a delivered text against the caret read afterwards (none:
// unreadable): steps 1 and 4 to 7 of the paste check, without the wait.
Verification judge(std::string_view delivered, const std::optional<Caret>& field);
// The last six white-space separated words of `text`, joined by one space.
std::string tail_words(std::string_view text);

// The paste check's thread body: waits 250 ms, reads the caret, logs
// "[paste] verification: NAME" and records it in the take's metrics.
void verify_paste(const framework::App& app, std::string text);

}  // namespace caret
