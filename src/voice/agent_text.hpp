// Text helpers shared by the agent's sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voice::agent {

// Without Unicode white space at either end.
std::string trimmed(std::string_view s);
// The first line (up to a line feed, a carriage return before it dropped), trimmed.
std::string first_line(std::string_view answer);
// Lower-cased, every run of non-alphanumerics one space, no space at the ends.
std::string normalised_words(std::string_view text);
// Unicode scalar values.
std::size_t char_count(std::string_view text);
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace voice::agent
