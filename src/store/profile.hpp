// The profile directory of the signed-in identity, for the stores of per-user
// files: "profiles/<key>" under the application data directory, created when
// missing. Which directory is current follows from the stored session at
// each call; the accounts module, which reads the session, installs the
// resolver here as the program starts, so the stores never include it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/hook.hpp"

namespace framework {
class App;
}

namespace profile {

using Dir = std::expected<std::filesystem::path, std::string>;

inline hook::Hook<Dir(framework::App&)> RESOLVE;

// The current profile directory, or the resolver's error text ("no profile
// directory" while none is installed).
inline Dir dir(framework::App& app) {
    if (!RESOLVE.installed()) return std::unexpected(std::string("no profile directory"));
    return RESOLVE(app);
}

}  // namespace profile
