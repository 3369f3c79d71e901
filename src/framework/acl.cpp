#include "framework/acl.hpp"

#include <algorithm>

namespace framework {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

const AclEntry* find(std::span<const AclEntry> entries, std::string_view key) noexcept {
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const AclEntry& e, std::string_view k) { return e.key < k; });
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

bool admits(const AclGrant& grant, std::string_view window_label, bool local_page) noexcept {
    if (grant.local_only && !local_page) return false;
    return std::any_of(grant.windows.begin(), grant.windows.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, window_label); });
}

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
    // Iterative match with backtracking to the last '*'.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

const AclEntry* Acl::find_allowed(std::string_view key) const noexcept { return find(allowed_, key); }

const AclEntry* Acl::find_denied(std::string_view key) const noexcept { return find(denied_, key); }

const AclScope* Acl::global_scope(std::string_view plugin) const noexcept {
    for (const auto& s : scopes_)
        if (s.plugin == plugin) return &s;
    return nullptr;
}

std::size_t Acl::grant_count() const noexcept {
    std::size_t n = 0;
    for (const auto& e : allowed_) n += e.grants.size();
    return n;
}

std::expected<void, std::string> check_command(const Acl& acl, std::string_view key, std::string_view window_label,
                                               bool local_page) {
    if (!key.starts_with(kPluginPrefix)) {
        // The application's own commands: not in the table, but only for the
        // application's own pages.
        if (!local_page) return std::unexpected(refusal(key));
        return {};
    }
    if (const AclEntry* denied = acl.find_denied(key)) {
        for (const auto& g : denied->grants)
            if (admits(g, window_label, local_page)) return std::unexpected(refusal(key));
    }
    const AclEntry* allowed = acl.find_allowed(key);
    if (!allowed) return std::unexpected(refusal(key));
    for (const auto& g : allowed->grants)
        if (admits(g, window_label, local_page)) return {};
    return std::unexpected(refusal(key));
}

std::expected<void, std::string> check_opener_url(const Acl& acl, std::string_view url) {
    const AclScope* scope = acl.global_scope("opener");
    const auto matches = [&](std::span<const std::string_view> patterns) {
        return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return glob_match(p, url); });
    };
    if (!scope || matches(scope->deny) || !matches(scope->allow))
        return std::unexpected(std::string("Not allowed to open url"));
    return {};
}

}  // namespace framework
