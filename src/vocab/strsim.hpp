// String similarity over characters (Unicode scalar values): the edit
// distance and the Jaro and Jaro-Winkler similarities in their standard
// definitions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace strsim {

// Insertions, deletions and substitutions, each costing one.
std::size_t levenshtein(std::u32string_view a, std::u32string_view b);
std::size_t levenshtein(std::string_view a, std::string_view b);

// Jaro similarity in [0, 1]; two empty strings are equal (1.0).
double jaro(std::u32string_view a, std::u32string_view b);
// Jaro-Winkler: prefix scale 0.1 over a common prefix of at most four
// characters, the bonus applied only when the Jaro similarity exceeds 0.7.
double jaro_winkler(std::u32string_view a, std::u32string_view b);
double jaro_winkler(std::string_view a, std::string_view b);

}  // namespace strsim
