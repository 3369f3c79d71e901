// The one fixed table of languages the program knows (105 codes with their
// English names, in display order) and the look-ups on it.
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

// A display name for any code; never fails: exact row, else the first row
// with the same base ("pt-BR" → "Portuguese"), else the code upper-cased.
std::string language_display_name(std::string_view code);

// The canonical table code for what a user or an older settings file wrote
// ("EN_gb" → "en-GB", "zh-TW" → "zh-Hant"), or nothing ("auto", "english").
std::optional<std::string> normalise(std::string_view value);

// The reply of `get_languages`: [[code, name], …] for every row in order.
nlohmann::json get_languages();

}  // namespace languages
