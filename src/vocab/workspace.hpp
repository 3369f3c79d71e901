// Workspace hints: the file names and declared symbols visible in the
// focused window of a coding tool, for the polish prompt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
}

namespace workspace {

struct WorkspaceHints {
    std::vector<std::string> files;    // at most 40, first seen, no two equal ignoring case
    std::vector<std::string> symbols;  // at most 80, likewise

    // The block appended to the polish prompt.
    std::string prompt_block() const;
    bool operator==(const WorkspaceHints&) const = default;
};

// Runs `bin/editor-probe` of the resource directory (given up after 2 s),
// relays its diagnostics as "[workspace] " lines and extracts the hints from
// the window text it prints; the empty hints on any failure.
WorkspaceHints read(const framework::App& app);

// The hints in a window's text (steps 5 and 6 of the reading).
WorkspaceHints extract(std::string_view window_text);

// The first occurrence of each text compared in lower case, in order, cut to `cap`.
std::vector<std::string> dedupe_cap(const std::vector<std::string>& list, std::size_t cap);

}  // namespace workspace
