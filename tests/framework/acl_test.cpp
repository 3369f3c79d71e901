// The command permissions of the three windows and the opener's URL scope.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "framework/acl.hpp"
#include "framework/description.hpp"

using framework::check_command;
using framework::check_opener_url;

namespace acl_test {

const std::array<const char*, 3> kWindows = {"main", "pill", "meetingpill"};

TEST(Acl, ResolvedTableHasEveryGrantOfTheCapability) {
    const framework::Acl& acl = appconfig::acl();
    EXPECT_EQ(acl.key_count(), 103u);
    EXPECT_EQ(acl.grant_count(), 104u);
    EXPECT_TRUE(acl.denied().empty());
    EXPECT_FALSE(acl.app_permissions());

    std::map<std::string, int> per_plugin;
    for (const auto& e : acl.allowed()) {
        ASSERT_TRUE(e.key.starts_with("plugin:")) << e.key;
        const auto bar = e.key.find('|');
        ASSERT_NE(bar, std::string_view::npos) << e.key;
        ++per_plugin[std::string(e.key.substr(7, bar - 7))];
        for (const auto& g : e.grants) {
            EXPECT_TRUE(g.local_only) << e.key;
            ASSERT_EQ(g.windows.size(), 3u) << e.key;
            EXPECT_EQ(g.windows[0], "main");
            EXPECT_EQ(g.windows[1], "pill");
            EXPECT_EQ(g.windows[2], "meetingpill");
        }
        EXPECT_EQ(e.grants.size(), e.key == "plugin:window|is_fullscreen" ? 2u : 1u) << e.key;
    }
    const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5},   {"menu", 22},
                                                 {"path", 8},    {"resources", 1}, {"tray", 12},   {"webview", 4},
                                                 {"window", 32}, {"opener", 2},    {"updater", 4}, {"process", 1}};
    EXPECT_EQ(per_plugin, expected);

    for (const char* key :
         {"plugin:app|version", "plugin:app|framework_version", "plugin:menu|set_as_help_menu_for_nsapp",
          "plugin:tray|set_show_menu_on_left_click", "plugin:webview|internal_toggle_devtools",
          "plugin:window|internal_toggle_maximize", "plugin:window|scene_identifier",
          "plugin:opener|reveal_item_in_dir", "plugin:resources|close", "plugin:path|is_absolute"})
        EXPECT_NE(acl.find_allowed(key), nullptr) << key;
}

TEST(Acl, AdmittedFromEveryWindow) {
    const framework::Acl& acl = appconfig::acl();
    for (const char* key :
         {"plugin:window|set_ignore_cursor_events", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
          "plugin:window|set_fullscreen", "plugin:window|is_fullscreen", "plugin:process|restart",
          "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
          "plugin:updater|download_and_install", "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
          "plugin:opener|open_url"}) {
        for (const char* window : kWindows) {
            const auto r = check_command(acl, key, window, true);
            EXPECT_TRUE(r) << key << " from " << window << ": " << (r ? "" : r.error());
        }
    }
}

TEST(Acl, RefusedCommandsEndInNotAllowedByAcl) {
    const framework::Acl& acl = appconfig::acl();
    for (const char* key :
         {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|show", "plugin:window|hide",
          "plugin:window|close", "plugin:window|set_focus", "plugin:window|set_title", "plugin:process|exit",
          "plugin:opener|open_path", "plugin:webview|create_webview_window", "plugin:window|no_such_command",
          "plugin:nosuch|thing", "plugin:window", "plugin:"}) {
        for (const char* window : kWindows) {
            const auto r = check_command(acl, key, window, true);
            ASSERT_FALSE(r) << key << " from " << window;
            EXPECT_EQ(r.error(), "Command " + std::string(key) + " not allowed by ACL");
            EXPECT_TRUE(r.error().ends_with("not allowed by ACL"));
        }
    }
}

TEST(Acl, CallerMustBeALocalPageOfAKnownWindow) {
    const framework::Acl& acl = appconfig::acl();
    // Granted commands, but from a remote page or an unknown window.
    EXPECT_FALSE(check_command(acl, "plugin:window|start_dragging", "main", false));
    EXPECT_FALSE(check_command(acl, "plugin:event|listen", "meetingpill", false));
    for (const char* window : {"settings", "", "Main", "pill2", "*", "main "})
        EXPECT_FALSE(check_command(acl, "plugin:window|start_dragging", window, true)) << '"' << window << '"';
}

TEST(Acl, OwnCommandsAreNotLookedUp) {
    const framework::Acl& acl = appconfig::acl();
    for (const char* key : {"close_meeting_pill", "show_main", "open_notetaker", "get_settings", "Plugin:window|show"})
        for (const char* window : {"main", "pill", "meetingpill", "elsewhere"})
            EXPECT_TRUE(check_command(acl, key, window, true)) << key << " from " << window;
    // ...but only for the application's own pages.
    const auto r = check_command(acl, "show_main", "main", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("not allowed by ACL"));
}

TEST(Acl, DeniedEntryWinsOverAGrant) {
    static constexpr std::array<std::string_view, 1> main_only{"main"};
    static constexpr std::array<std::string_view, 1> any{"*"};
    static constexpr std::array<framework::AclGrant, 1> grant_any{{{any, true}}};
    static constexpr std::array<framework::AclGrant, 1> deny_main{{{main_only, true}}};
    static constexpr std::array<framework::AclEntry, 1> allowed{{{"plugin:window|show", grant_any}}};
    static constexpr std::array<framework::AclEntry, 1> denied{{{"plugin:window|show", deny_main}}};
    const framework::Acl acl(allowed, denied, {}, false);
    EXPECT_FALSE(check_command(acl, "plugin:window|show", "main", true));
    EXPECT_TRUE(check_command(acl, "plugin:window|show", "pill", true));
    // No opener scope at all: nothing may be opened.
    EXPECT_FALSE(check_opener_url(acl, "https://example.com"));
}

TEST(Acl, OpenerScope) {
    const framework::Acl& acl = appconfig::acl();
    const auto* scope = acl.global_scope("opener");
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->allow.size(), 4u);
    EXPECT_TRUE(scope->deny.empty());

    const std::pair<const char*, bool> cases[] = {
        {"mailto:support@corvolin.app", true},
        {"tel:+31201234567", true},
        {"http://example.com/", true},
        {"https://corvolin.app/download?x=1#y", true},
        {"https://", true},
        {"mailto:", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"https:example.com", false},
        {"https:/example.com", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"data:text/html,hi", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) {
        const auto r = check_opener_url(acl, url);
        EXPECT_EQ(static_cast<bool>(r), ok) << url;
        if (!r) {
            EXPECT_EQ(r.error(), "Not allowed to open url");
        }
    }
}

TEST(Acl, GlobMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"main", "main", true},
        {"main", "mainx", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a*c", "ac", true},
        {"*c", "abcabc", true},
        {"tel:*", "tel:", true},
        {"tel:*", "te", false},
        {"", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framework::glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

}  // namespace acl_test
