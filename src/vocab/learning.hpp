// Learning a correction after a paste: the focused field is watched for a
// while after each paste (through the outside program `focus-probe`, looked
// up in bin/ of the resource directory; without it the feature is off); when
// exactly one pasted word was changed in a way that looks like a spelling fix
// and the change holds still over two polls, the correction is offered to the
// front end, and stored as a dictionary rule unless the user undoes it within
// the offer window. Undone corrections are not offered again in this run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hook.hpp"
#include "platform/process.hpp"

namespace framework {
class App;
}

namespace learn {

// One word of a text, as written.
struct Tok {
    std::string text;
    bool sentence_start = false;  // first word of the text or after . ! ? line break •

    bool operator==(const Tok&) const = default;
};

// The outcome of comparing the pasted text with one field text.
struct Verdict {
    enum class Kind { NoAnchor, Unchanged, Rewritten, Rejected, Learn };
    Kind kind = Kind::NoAnchor;
    std::size_t count = 0;  // Rewritten: the number of differing words
    std::string reason;     // Rejected
    std::string from, to;   // Learn

    std::string_view label() const;  // "no-anchor", "unchanged", "rewritten", "rejected", "learn"
    int rank() const;                // Learn 4, Unchanged 3, Rejected 2, Rewritten 1, NoAnchor 0

    static Verdict no_anchor() { return {}; }
    static Verdict unchanged() { return {Kind::Unchanged, 0, {}, {}, {}}; }
    static Verdict rewritten(std::size_t n) { return {Kind::Rewritten, n, {}, {}, {}}; }
    static Verdict rejected(std::string why) { return {Kind::Rejected, 0, std::move(why), {}, {}}; }
    static Verdict learn(std::string from, std::string to) {
        return {Kind::Learn, 0, {}, std::move(from), std::move(to)};
    }
    bool operator==(const Verdict&) const = default;
};

// The rejection reasons.
inline constexpr std::string_view NOT_A_WORD = "not a word (digits/symbols)";
inline constexpr std::string_view TOO_SHORT = "too short";
inline constexpr std::string_view TOO_LONG = "too long";
inline constexpr std::string_view SENTENCE_CASE = "sentence-initial capitalisation (grammar, not a name)";
inline constexpr std::string_view COMMON_WORD = "common/homophone word \xe2\x80\x94 unsafe as a global replacement";
inline constexpr std::string_view INFLECTION = "inflection (plural/tense), not a spelling";
inline constexpr std::string_view DIFFERENT_WORD = "different word, not a misspelling";

// Generation of the after-paste watch: each new watch and every successful
// hotkey press advance it; a watch whose generation is no longer current ends.
inline std::atomic<std::uint64_t> WATCH_GEN{0};
// Identifier of the next offered correction.
inline std::atomic<std::uint64_t> NEXT_ID{1};

std::vector<Tok> tokenize(std::string_view text);
Verdict analyze(std::string_view pasted, std::string_view field);
// The best verdict over all candidate texts (on equal rank the later text wins).
Verdict best_verdict(std::string_view pasted, std::span<const std::string> field_texts);
// The shorter is a byte-exact prefix of the longer and the rest is one of
// "s", "d", "es", "ed", "'s", "ing".
bool is_inflection(std::string_view a, std::string_view b);
// Whether the user undid from → to in this run (ASCII letter case ignored).
bool declined(std::string_view from, std::string_view to);

// Starts a watch for the pasted text when learning is on, at least three
// words were pasted, the process is trusted for accessibility and
// focus-probe exists; returns right after these checks.
void watch_after_paste(framework::App& app, std::string_view pasted);
// Announces the correction, waits the offer window, then stores it unless it
// was undone or replaced meanwhile. Blocks the calling thread for the window.
void offer(framework::App& app, std::string_view from, std::string_view to);
// Cancels the correction `id` while it is in its undo window and remembers it
// as declined; always announces "dictionary:learn_cancelled".
void undo_learn(framework::App& app, std::uint64_t id);
// Kills (SIGKILL) and reaps the reader program, ignoring errors.
void stop(platform::process::Child& child);

// The offer window and the watch length given to focus-probe.
struct Timing {
    std::chrono::milliseconds offer_window{6000};
    std::chrono::milliseconds watch{30000};
};
// The timings in use: the defaults above until a test installs others.
inline hook::Hook<Timing()> TIMING;

// Forgets the pending correction and the declined pairs (tests).
void reset_for_tests();

}  // namespace learn
