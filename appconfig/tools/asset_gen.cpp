// corvolin_asset_gen [--fallback DIR] <dist-dir> <out-dir>
//
// Turns the built front end into the embedded file table: every file
// Brotli-compressed, a perfect-hash index over the paths, and the page's script
// hash, written as assets_table.cpp + assets_data.S + assets_blob.bin. When the
// front end has not been built (no index.html in <dist-dir>), the fallback
// directory is embedded instead so the program still builds and starts.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "asset_build.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path fallback;
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--fallback" && i + 1 < argc)
            fallback = argv[++i];
        else
            args.push_back(a);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: corvolin_asset_gen [--fallback DIR] <dist-dir> <out-dir>\n");
        return 2;
    }
    fs::path dist(args[0]);
    const fs::path out(args[1]);
    std::error_code ec;
    if (!fs::is_regular_file(dist / "index.html", ec) && !fallback.empty()) {
        std::printf("[appconfig] %s has no index.html (front end not built): embedding %s\n", dist.string().c_str(),
                    fallback.string().c_str());
        dist = fallback;
    }

    const auto start = std::chrono::steady_clock::now();
    auto built = framework::assetgen::build(dist);
    if (!built) {
        std::fprintf(stderr, "[appconfig] front-end table failed: %s\n", built.error().c_str());
        return 1;
    }
    if (auto r = framework::assetgen::emit(**built, out, dist.generic_string()); !r) {
        std::fprintf(stderr, "[appconfig] front-end table failed: %s\n", r.error().c_str());
        return 1;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[appconfig] embedded %zu files (%zu compressed bytes, hash key 0x%016llx) in %lldms\n",
                (*built)->entries.size(), (*built)->blob.size(), static_cast<unsigned long long>((*built)->hash_key),
                static_cast<long long>(ms));
    return 0;
}
