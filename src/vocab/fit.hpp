// Fitting a finished text to the characters around the caret: the first
// letter follows the running sentence, a final period goes where punctuation
// already follows (or, in messaging applications, at the end of the field),
// and a space goes where words would run together. Also the spoken request
// for the Return key at the end of a dictation. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocab/dictionary.hpp"

namespace format {

struct Policy {
    std::vector<std::string> names;  // dictionary words, trimmed and lower-cased
    bool messaging = false;          // the writing profile is "chat" or "work"
};

// What the fitting saw and did.
struct FitTrace {
    std::string role;
    std::uint64_t before_chars = 0;
    std::uint64_t after_chars = 0;
    std::uint64_t selected_chars = 0;
    bool continues = false;
    bool lowered = false;
    bool capitalised = false;
    bool proper_noun = false;
    bool dropped_period = false;
    bool space_before = false;
    bool space_after = false;
    bool changed = false;

    bool operator==(const FitTrace&) const = default;
};

// The text around the caret the fitting reads (the caret record's fields).
struct CaretText {
    std::string_view role;
    std::string_view before;
    std::string_view selected;
    std::string_view after;
};

std::pair<std::string, FitTrace> fit_traced(std::string_view text, const CaretText& caret, const Policy& policy);

// Any caret record with the fields role, before, selected and after.
template <class Caret>
requires requires(const Caret& c) {
    c.role;
    c.before;
    c.selected;
    c.after;
}
std::pair<std::string, FitTrace> fit_traced(std::string_view text, const Caret& caret, const Policy& policy) {
    return fit_traced(text, CaretText{caret.role, caret.before, caret.selected, caret.after}, policy);
}

// Whether text inserted after `before` continues a sentence.
bool continues_a_sentence(std::string_view before);
// Whether the first word of `text` keeps its capital ("I", "iPhone", a name).
bool is_proper_noun(std::string_view text, const std::vector<std::string>& names);
// The text without a final spoken "press enter" (and the like), or nothing
// when it does not end with one.
std::optional<std::string> take_spoken_return(std::string_view text);

// The words of the given dictionary rows, trimmed and lower-cased, one per row.
std::vector<std::string> fit_policy_terms(const std::vector<dictionary::DictEntry>& rows);

}  // namespace format
