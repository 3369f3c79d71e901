// Where the application keeps its data and finds its resources.
//
// Environment (read at each call):
//   XDG_DATA_HOME          base of the data directory (absolute paths only)
//   HOME                   fallback base: $HOME/.local/share
//   CORVOLIN_RESOURCE_DIR  the resource directory, overriding the lookup
//                          next to the program
#pragma once

#include <filesystem>
#include <string_view>

namespace framework::paths {

// `$XDG_DATA_HOME/<identifier>`, else `$HOME/.local/share/<identifier>`
// (the password database's home when HOME is unset). Created when missing;
// a directory that cannot be created is reported once per call on stderr
// and still returned, so the caller's own file operation fails with its error.
std::filesystem::path data_dir(std::string_view identifier);

// CORVOLIN_RESOURCE_DIR when set and non-empty; else `<exe dir>/../share/corvolin`
// when that directory exists (an installed program); else `<exe dir>/resources`
// (the build tree). Helper programs live in its `bin/`.
std::filesystem::path resource_dir();
// The same rules for a program at `exe`.
std::filesystem::path resource_dir(const std::filesystem::path& exe);

// The running program (/proc/self/exe resolved).
std::filesystem::path executable_path();

}  // namespace framework::paths
