// The text around the caret of the focused field.
#pragma once

#include <cstddef>
#include <string>

namespace caret {

// Limits of the surrounding text, in characters, as the caret probe cuts it.
constexpr std::size_t BEFORE_LIMIT = 600;
constexpr std::size_t SELECTED_LIMIT = 20000;
constexpr std::size_t AFTER_LIMIT = 600;

struct Caret {
    std::string role;      // the focused element's role; "?" when it has none
    std::string before;    // up to 600 characters before the selection
    std::string selected;  // up to 20000 characters of the selection; empty when none
    std::string after;     // up to 600 characters after the selection
    bool truncated = false;  // more text precedes the caret than `before` holds

    Caret clone() const { return *this; }
    bool operator==(const Caret&) const = default;
};

}  // namespace caret
