// The generated application description.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/description.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using framework::TitleBarStyle;

namespace description_test {

const framework::AppDescription& description() { return appconfig::context(appconfig::assets()); }

TEST(Description, IdentityAndPackage) {
    const auto& d = description();
    EXPECT_EQ(d.product_name, "CorvoLin");
    EXPECT_EQ(d.version, "0.2.0");
    EXPECT_EQ(d.semver.major, 0u);
    EXPECT_EQ(d.semver.minor, 2u);
    EXPECT_EQ(d.semver.patch, 0u);
    EXPECT_TRUE(d.semver.pre_release.empty());
    EXPECT_TRUE(d.semver.build.empty());
    EXPECT_EQ(d.identifier, "com.corvolin.app");
    EXPECT_EQ(d.package_name, "corvolin");
    EXPECT_EQ(d.description, "CorvoLin \xE2\x80\x94 AI Voice OS Keyboard");
    EXPECT_EQ(d.description.size(), 33u);
    EXPECT_EQ(d.dev_url, "http://localhost:1420/");
    EXPECT_EQ(d.dev_server.host, "localhost");
    EXPECT_EQ(d.dev_server.port, 1420);
    EXPECT_EQ(d.dev_server.path, "/");
    EXPECT_EQ(d.frontend_dist, "../dist");
    EXPECT_EQ(d.assets, &appconfig::assets());
    EXPECT_EQ(d.acl, &appconfig::acl());
    // Built once: a second call hands out the same record.
    EXPECT_EQ(&appconfig::context(appconfig::assets()), &d);
}

TEST(Description, SwitchesAndSecurity) {
    const auto& d = description();
    EXPECT_TRUE(d.private_macos_api);
    EXPECT_FALSE(d.global_script_object);
    EXPECT_FALSE(d.tray_icon);
    EXPECT_FALSE(d.security.csp);
    EXPECT_FALSE(d.security.dev_csp);
    EXPECT_FALSE(d.security.freeze_prototype);
    EXPECT_FALSE(d.freeze_prototype);
    EXPECT_FALSE(d.security.dangerous_disable_asset_csp_modification);
    EXPECT_EQ(d.security.pattern, framework::MessagePattern::Plain);
}

struct ExpectedWindow {
    const char* label;
    const char* title;
    double width, height;
    std::optional<double> min_width, min_height;
    bool center, resizable, focus, visible, transparent, decorations, always_on_top, all_workspaces, skip_taskbar,
        shadow;
    TitleBarStyle style;
};

TEST(Description, WindowsInCreationOrder) {
    const ExpectedWindow expected[] = {
        {"main", "", 1120, 760, 640, 480, true, true, true, false, false, true, false, false, false, true,
         TitleBarStyle::Overlay},
        {"pill", "CorvoLin", 480, 260, std::nullopt, std::nullopt, false, false, false, true, true, false, true, true,
         true, false, TitleBarStyle::Visible},
        {"meetingpill", "Meeting detected", 560, 150, std::nullopt, std::nullopt, false, false, false, false, true,
         false, true, true, true, false, TitleBarStyle::Visible},
    };
    const auto& windows = description().windows;
    ASSERT_EQ(windows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& w = windows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.title, e.title);
        EXPECT_EQ(w.url, "index.html");
        EXPECT_TRUE(w.create);
        EXPECT_EQ(w.width, e.width);
        EXPECT_EQ(w.height, e.height);
        EXPECT_EQ(w.min_width, e.min_width);
        EXPECT_EQ(w.min_height, e.min_height);
        EXPECT_EQ(w.center, e.center);
        EXPECT_EQ(w.resizable, e.resizable);
        EXPECT_EQ(w.focus, e.focus);
        EXPECT_EQ(w.visible, e.visible);
        EXPECT_EQ(w.transparent, e.transparent);
        EXPECT_EQ(w.decorations, e.decorations);
        EXPECT_EQ(w.always_on_top, e.always_on_top);
        EXPECT_EQ(w.visible_on_all_workspaces, e.all_workspaces);
        EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
        EXPECT_EQ(w.shadow, e.shadow);
        EXPECT_EQ(w.title_bar_style, e.style);
        // The same in every window.
        EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focusable && w.drag_drop_enabled &&
                    w.allow_link_preview && w.general_autofill_enabled);
        EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.content_protected || w.hidden_title ||
                     w.accept_first_mouse || w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled);
    }
}

TEST(Description, UpdaterSettings) {
    const auto& u = description().updater;
    ASSERT_EQ(u.endpoints.size(), 1u);
    EXPECT_TRUE(u.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(u.endpoints[0].ends_with("/updater.json"));
    EXPECT_EQ(u.endpoints[0].find('/', 8), u.endpoints[0].size() - std::string_view("/updater.json").size());
    EXPECT_FALSE(u.pubkey.empty());
    EXPECT_EQ(u.windows_install_mode, "passive");
}

TEST(Description, IconsAndBuildTreeResources) {
    const auto& d = description();
    EXPECT_EQ(d.default_icon_width, 32u);
    EXPECT_EQ(d.default_icon_height, 32u);
    ASSERT_EQ(d.default_icon_rgba.size(), 4096u);
    EXPECT_EQ(d.default_icon_rgba[3], 0u);                         // transparent corner
    EXPECT_EQ(d.default_icon_rgba[(16 * 32 + 16) * 4 + 3], 255u);  // opaque centre

    const std::string_view icons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"};
    ASSERT_EQ(d.bundle_icons.size(), std::size(icons));
    for (std::size_t i = 0; i < std::size(icons); ++i) {
        EXPECT_EQ(d.bundle_icons[i], icons[i]);
        EXPECT_TRUE(fs::is_regular_file(fs::path(CORVOLIN_BINARY_DIR) / "resources" / d.bundle_icons[i]))
            << d.bundle_icons[i];
    }
}

TEST(Description, SemVerParsing) {
    const auto full = framework::parse_semver("1.22.333-beta.1+build.5");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->major, 1u);
    EXPECT_EQ(full->minor, 22u);
    EXPECT_EQ(full->patch, 333u);
    EXPECT_EQ(full->pre_release, "beta.1");
    EXPECT_EQ(full->build, "build.5");
    for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.3", "a.b.c", "1..3", "1.2.3-", "1.2.3+", ".1.2", "1.2.x",
                            "99999999999999999999.0.0"})
        EXPECT_FALSE(framework::parse_semver(bad)) << bad;
}

TEST(Description, DevServerAddressParsing) {
    EXPECT_FALSE(framework::parse_dev_url("localhost:1420/"));
    EXPECT_FALSE(framework::parse_dev_url("http://localhost/"));
    EXPECT_FALSE(framework::parse_dev_url("http://localhost:99999/"));
    EXPECT_FALSE(framework::parse_dev_url("http://:1420/"));
    const auto d = framework::parse_dev_url("http://127.0.0.1:5173");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->host, "127.0.0.1");
    EXPECT_EQ(d->port, 5173);
    EXPECT_EQ(d->path, "/");
}

TEST(Description, GeneratorRefusesAnEndpointOutsideTheManifestPath) {
    const fs::path gen = fs::path(CORVOLIN_BINARY_DIR) / "appconfig" / "corvolin_config_gen";
    const fs::path src = fs::path(CORVOLIN_SOURCE_DIR) / "appconfig";
    const fs::path out = fs::temp_directory_path() / ("corvolin-config-gen-" + std::to_string(::getpid()));
    auto run = [&](const std::string& endpoint) {
        const std::string cmd = "'" + gen.string() + "' --app '" + (src / "app.json").string() + "' --permissions '" +
                                (src / "permissions.json").string() + "' --capability '" +
                                (src / "capabilities/default.json").string() + "' --endpoint '" + endpoint +
                                "' --pubkey 'QUJD' --out '" + out.string() + "' > /dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("https://updates.example.test/updater.json"), 0);
    EXPECT_NE(run("https://updates.example.test/other.json"), 0);
    EXPECT_NE(run("https://updates.example.test/updater.json?x=1"), 0);
    EXPECT_NE(run("http://updates.example.test/updater.json"), 0);
    EXPECT_NE(run("https:///updater.json"), 0);
    fs::remove_all(out);
}

}  // namespace description_test
