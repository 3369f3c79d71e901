// What a test on real windows needs: an X server of its own, one page served
// from an asset table built in a fresh directory, and the pages' data and
// cache kept inside that directory, which goes when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "asset_build.hpp"
#include "framework/framework_fixture.hpp"
#include "platform/xvfb.hpp"
#include "support/test_support.hpp"

namespace fwtest {

class RealWindows {
public:
    RealWindows(std::string_view tag, std::string_view page)
        : dir_(tag),
          data_home_("XDG_DATA_HOME", (dir_ / "data").string()),
          cache_home_("XDG_CACHE_HOME", (dir_ / "cache").string()) {
        if (!server_.ok()) return;
        std::filesystem::create_directories(dir_ / "dist");
        std::filesystem::create_directories(dir_ / "cache");
        std::ofstream(dir_ / "dist" / "index.html") << page;
        auto built = framework::assetgen::build(dir_ / "dist");
        if (!built) {
            error_ = built.error();
            return;
        }
        built_ = std::move(*built);
        table_ = built_->table();
        desc_.assets = &table_;
    }

    bool has_display() const { return server_.ok(); }
    // Why the page could not be built; empty when it was.
    const std::string& error() const { return error_; }
    // The framework tests' description with this page as its assets.
    const framework::AppDescription& description() const { return desc_; }
    // The application's data directory under the test's own data home.
    std::filesystem::path data_dir() const { return dir_ / "data" / "com.corvolin.app"; }

private:
    xtest::Xvfb server_;
    test_support::TempDir dir_;
    test_support::ScopedEnv data_home_;
    test_support::ScopedEnv cache_home_;
    std::unique_ptr<framework::assetgen::BuiltAssets> built_;
    framework::AssetTable table_;
    framework::AppDescription desc_ = fwtest::description();
    std::string error_;
};

}  // namespace fwtest
