// The command permissions of the windows: which of the framework's and plugins'
// commands ("plugin:NAME|COMMAND") a window's page may call, resolved at build
// time from the capability in appconfig/ and checked on every such call.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace framework {

// One grant of a command: the window label patterns it admits and whether it
// admits only the application's own (local) pages.
struct AclGrant {
    std::span<const std::string_view> windows;
    bool local_only = true;
};

// A command key with its grants (allowed map) or its refusals (denied map).
struct AclEntry {
    std::string_view key;
    std::span<const AclGrant> grants;
};

// Values a plugin receives with every granted call (the opener's URL patterns).
struct AclScope {
    std::string_view plugin;
    std::span<const std::string_view> allow;
    std::span<const std::string_view> deny;
};

class Acl {
public:
    constexpr Acl() = default;
    // `allowed` and `denied` must be sorted by key.
    constexpr Acl(std::span<const AclEntry> allowed, std::span<const AclEntry> denied,
                  std::span<const AclScope> global_scopes, bool app_permissions) noexcept
        : allowed_(allowed), denied_(denied), scopes_(global_scopes), app_permissions_(app_permissions) {}

    const AclEntry* find_allowed(std::string_view key) const noexcept;
    const AclEntry* find_denied(std::string_view key) const noexcept;
    const AclScope* global_scope(std::string_view plugin) const noexcept;

    std::span<const AclEntry> allowed() const noexcept { return allowed_; }
    std::span<const AclEntry> denied() const noexcept { return denied_; }
    std::span<const AclScope> global_scopes() const noexcept { return scopes_; }
    // Whether the application's own commands are governed by the table (they are not).
    bool app_permissions() const noexcept { return app_permissions_; }
    std::size_t key_count() const noexcept { return allowed_.size(); }
    std::size_t grant_count() const noexcept;

private:
    std::span<const AclEntry> allowed_;
    std::span<const AclEntry> denied_;
    std::span<const AclScope> scopes_;
    bool app_permissions_ = false;
};

// Whether a page of `window_label` may call `key`. Keys beginning with "plugin:"
// are checked against the table; any other key is one of the application's own
// commands, which the table does not govern and which every local page may call.
// A refusal reads "Command <key> not allowed by ACL".
std::expected<void, std::string> check_command(const Acl& acl, std::string_view key, std::string_view window_label,
                                               bool local_page);

// Whether the opener may open `url`: it must match one of the opener's allowed
// patterns and none of its denied ones; otherwise "Not allowed to open url".
std::expected<void, std::string> check_opener_url(const Acl& acl, std::string_view url);

// Shell-style pattern match where '*' stands for any run of characters
// (including none) and every other character for itself.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace framework
