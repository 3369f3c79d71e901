#include "framework/paths.hpp"

#include "base/diag.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace framework::paths {

namespace fs = std::filesystem;

namespace {
const char* env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

fs::path home_dir() {
    if (const char* h = env_nonempty("HOME")) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}
}  // namespace

fs::path data_dir(std::string_view identifier) {
    fs::path base;
    // Relative values are invalid for XDG base directories and are ignored.
    if (const char* x = env_nonempty("XDG_DATA_HOME"); x && fs::path(x).is_absolute())
        base = x;
    else
        base = home_dir() / ".local" / "share";
    fs::path dir = base / std::string(identifier);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) diag::err("[app] cannot create data directory " + dir.string() + ": " + ec.message());
    return dir;
}

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path resource_dir() { return resource_dir(executable_path()); }

fs::path resource_dir(const fs::path& exe) {
    if (const char* r = env_nonempty("CORVOLIN_RESOURCE_DIR")) return r;
    fs::path exe_dir = exe.parent_path();
    fs::path installed = exe_dir.parent_path() / "share" / "corvolin";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
    return exe_dir / "resources";
}

}  // namespace framework::paths
