// Workspace hints: the file names and declared code symbols visible in the
// focused editor or terminal window (read by `editor-probe` from bin/ of the
// resource directory), so that the polish of a "prompt" dictation can tag a
// spoken file or identifier with its exact name.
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
    std::vector<std::string> files;    // last path segments, at most 40, first seen kept
    std::vector<std::string> symbols;  // identifiers after a declaration keyword, at most 80

    // The block of the polish prompt: the header (two line feeds first), then
    // the lists that have entries.
    std::string prompt_block() const;
    bool operator==(const WorkspaceHints&) const = default;
};

// Runs editor-probe, relays its diagnostics and mines its output; the empty
// hints when it is missing, cannot start or prints nothing.
WorkspaceHints read(framework::App& app);
// The hints in a window's text (what `read` does with the probe's output).
WorkspaceHints from_text(std::string_view window_text);
// First occurrence of each string (compared in lower case) in order, then cut to `cap`.
std::vector<std::string> dedupe_cap(const std::vector<std::string>& list, std::size_t cap);

}  // namespace workspace
