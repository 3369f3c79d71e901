// Character-level helpers the text rules of the vocabulary share: code points
// in and out of UTF-8, the word-character classes, and the full case mapping
// of one character (so that "ß" upper-cases to "SS" without the context rules
// a whole-string mapping would apply).
#pragma once

#include <string>
#include <string_view>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace vocab_text {

inline std::u32string cps(std::string_view s) { return unicode::code_points(s); }

inline std::string utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) text_util::put_utf8(out, c);
    return out;
}

inline bool is_alnum(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}
inline bool is_alpha(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return unicode::is_alphabetic(c);
}
inline bool is_word(char32_t c) { return c == U'_' || is_alnum(c); }
inline bool is_space(char32_t c) { return text_util::is_white_space(c); }
inline bool is_upper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return unicode::is_uppercase(c);
}
inline bool is_lower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return unicode::is_lowercase(c);
}

// The full lower-/upper-case mapping of one character.
inline std::u32string lower_char(char32_t c) {
    if (c < 0x80) return std::u32string(1, (c >= 'A' && c <= 'Z') ? c + 32 : c);
    return cps(unicode::to_lower(utf8(std::u32string_view(&c, 1))));
}
inline std::u32string upper_char(char32_t c) {
    if (c < 0x80) return std::u32string(1, (c >= 'a' && c <= 'z') ? c - 32 : c);
    return cps(unicode::to_upper(utf8(std::u32string_view(&c, 1))));
}

// Same character, or the same full lower-case mapping.
inline bool same_ignoring_case(char32_t a, char32_t b) {
    if (a == b) return true;
    if (a < 0x80 && b < 0x80) return lower_char(a) == lower_char(b);
    return lower_char(a) == lower_char(b);
}

inline std::u32string trim(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

inline std::string trim(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

// ASCII letters folded to lower case, everything else compared as bytes.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (text_util::ascii_lower(a[i]) != text_util::ascii_lower(b[i])) return false;
    return true;
}

}  // namespace vocab_text
