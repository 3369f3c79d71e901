// A small application description for the framework's own tests: the three
// windows of the real one and a hand-written ACL, so these tests check the
// framework's routing rather than the generated table.
#pragma once

#include <array>
#include <string_view>

#include "framework/acl.hpp"
#include "framework/headless/headless.hpp"

namespace fwtest {

inline constexpr std::array<std::string_view, 3> kAllWindows{"main", "pill", "meetingpill"};
inline constexpr std::array<framework::AclGrant, 1> kGrant{framework::AclGrant{kAllWindows, true}};

// Sorted by key. "plugin:menu|new" has no plugin behind it and
// "plugin:window|no_such_command" no command: both reach the routing's errors.
inline constexpr std::array<framework::AclEntry, 24> kAllowed{{
    {"plugin:app|identifier", kGrant},
    {"plugin:app|name", kGrant},
    {"plugin:app|version", kGrant},
    {"plugin:event|emit", kGrant},
    {"plugin:event|emit_to", kGrant},
    {"plugin:event|listen", kGrant},
    {"plugin:event|unlisten", kGrant},
    {"plugin:menu|new", kGrant},
    {"plugin:opener|open_url", kGrant},
    {"plugin:opener|reveal_item_in_dir", kGrant},
    {"plugin:process|restart", kGrant},
    {"plugin:updater|check", kGrant},
    {"plugin:updater|download_and_install", kGrant},
    {"plugin:window|inner_size", kGrant},
    {"plugin:window|internal_toggle_maximize", kGrant},
    {"plugin:window|is_focused", kGrant},
    {"plugin:window|is_fullscreen", kGrant},
    {"plugin:window|no_such_command", kGrant},
    {"plugin:window|outer_position", kGrant},
    {"plugin:window|scale_factor", kGrant},
    {"plugin:window|set_fullscreen", kGrant},
    {"plugin:window|set_ignore_cursor_events", kGrant},
    {"plugin:window|start_dragging", kGrant},
    {"plugin:window|title", kGrant},
}};
inline constexpr std::array<std::string_view, 4> kOpenerAllow{"mailto:*", "tel:*", "http://*", "https://*"};
inline constexpr std::array<framework::AclScope, 1> kScopes{framework::AclScope{"opener", kOpenerAllow, {}}};
inline constexpr framework::Acl kAcl{kAllowed, {}, kScopes, false};

// The test description with this ACL in place of the generated one.
inline const framework::AppDescription& description() {
    static const framework::AppDescription d = [] {
        framework::AppDescription copy = framework::testing::test_description();
        copy.acl = &kAcl;
        return copy;
    }();
    return d;
}

}  // namespace fwtest
