// Whether a text is written in the script its language expects, so that a
// recogniser's language guess can be checked against the letters it produced.
#pragma once

#include <optional>
#include <string_view>

namespace script {

enum class Script {
    Latin,
    Greek,
    Cyrillic,
    Armenian,
    Hebrew,
    Arabic,
    Devanagari,
    Bengali,
    Gurmukhi,
    Gujarati,
    Oriya,
    Tamil,
    Telugu,
    Kannada,
    Malayalam,
    Sinhala,
    Thai,
    Lao,
    Tibetan,
    Myanmar,
    Georgian,
    Ethiopic,
    Khmer,
    Kana,
    Hangul,
    Han,
};

// The script a code point belongs to, when it lies in one of the known ranges
// (whether it is a letter is not checked here).
std::optional<Script> of(char32_t cp);

// True when the dominant script of `text`'s letters is one that `code`'s
// language is written in. Three letters or fewer, or no letter in a known
// script, count as a match (too little to judge).
bool matches_language(std::string_view code, std::string_view text);

}  // namespace script
