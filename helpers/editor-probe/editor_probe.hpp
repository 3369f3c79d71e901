// The one run of editor-probe: the visible text of the focused window of the
// frontmost application, and its diagnostic line.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ax.hpp"

namespace editor_probe {

inline constexpr std::size_t MAX_CHARS = 16000;
inline constexpr int MAX_NODES = 4000;
inline constexpr int MAX_DEPTH = 45;
// Texts of at most this many characters (labels, buttons) are skipped.
inline constexpr std::size_t SHORT_TEXT = 24;

struct Output {
    std::string out;  // what goes to standard output
    std::string err;  // what goes to standard error (whole lines)
};

Output run(platform::ax::Ax& ax);

}  // namespace editor_probe
