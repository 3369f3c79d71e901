// Unicode character properties, case mapping and grapheme clusters (ICU), for
// text that users write in any script.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace unicode {

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
// A number by general category (Nd, Nl, No): digits, but also fractions,
// Roman numerals...
bool is_numeric(char32_t cp);
// Alphabetic or numeric.
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);

// Full case mappings (the root locale): "ß" uppercases to "SS", "İ" lowercases
// to "i̇". Ill-formed bytes are replaced by U+FFFD.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Full case folding, for comparing texts without regard to case: unlike
// to_lower it does not depend on the neighbours, so "Σ", "σ" and "ς" all fold
// to "σ" wherever they stand. Ill-formed bytes are replaced by U+FFFD.
std::string fold_case(std::string_view utf8);
// The full mappings of one code point (which may be several).
std::string lower_char(char32_t cp);
std::string upper_char(char32_t cp);

// The code points of `utf8`, lenient: a stray byte counts as one code point of
// its own value (see text_util::decode_utf8_lenient).
std::u32string code_points(std::string_view utf8);

// Byte offsets where each extended grapheme cluster of `utf8` starts, plus the
// text's length at the end (so there is one more offset than clusters).
std::vector<std::size_t> grapheme_starts(std::string_view utf8);
// The number of extended grapheme clusters ("👩‍👩‍👧" and "é" written with a
// combining mark are one each).
std::size_t grapheme_count(std::string_view utf8);

}  // namespace unicode
