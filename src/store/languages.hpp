// The one fixed table of languages the program knows (105 codes with their
// English names, in display order), the look-ups on it, and the rules that
// turn what a user or a settings file wrote into canonical codes. All pure;
// an unusable value gives an absent result or an empty text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace languages {

struct Language {
    std::string_view code;
    std::string_view name;
};

// All 105 rows, in table order.
std::span<const Language> table();

// The row's English name when `code` equals a table code exactly.
std::optional<std::string_view> name(std::string_view code);

// The text before the first "_" or "-", trimmed and ASCII lower-cased
// ("PT_br" → "pt"): what a detected language and a table code are compared by.
std::string primary_subtag(std::string_view code);

// A display name for any code; never fails: exact row, else the first row
// with the same base ("pt-BR" → "Portuguese"), else the code upper-cased.
std::string language_display_name(std::string_view code);

// The canonical table code for what a user or an older settings file wrote
// ("EN_gb" → "en-GB", "zh-TW" → "zh-Hant"), or nothing ("auto", "english").
std::optional<std::string> normalise(std::string_view value);

// The user's spoken-language set: each value normalised (unknown ones
// dropped), first occurrence kept, then overlapping variants folded: plain
// "en" drops "en-GB"/"en-CA", "de" drops "de-CH", "hi" drops "hi-Latn", and of
// "zh-Hans"/"zh-Hant" only the first one given stays.
std::vector<std::string> resolve_set(std::span<const std::string> values);

// The set for log lines: "auto (open-set detection)" when empty, otherwise the
// table names (a code not in the table as itself) joined by ", ".
std::string describe_set(std::span<const std::string> codes);

// The sentence appended to a polish prompt telling the model which language
// and alphabet to write in; begins with a space. Empty for "", "auto" and any
// value that is not exactly a table code.
std::string directive(std::string_view code);

// The reply of `get_languages`: [[code, name], …] for every row in order.
nlohmann::json get_languages();

}  // namespace languages
