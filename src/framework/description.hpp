// The application description: who the application is, its windows, the
// updater's settings and the tables the framework is built from. Generated at
// build time from appconfig/ (see appconfig/README.md) and never changed at run
// time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace framework {

class AssetTable;  // assets.hpp
class Acl;         // acl.hpp

enum class TitleBarStyle { Visible, Overlay };

// One window the framework creates at launch. Defaults are the framework's own;
// the description sets every value this application cares about.
struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view url;  // a path inside the embedded front end, "index.html"
    bool create = true;    // created when the event loop starts
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool resizable = true;
    bool focus = true;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool shadow = true;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    // Identical in every window of this application.
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focusable = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_bottom = false;
    bool content_protected = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string_view pre_release;  // text after '-', empty when none
    std::string_view build;        // text after '+', empty when none
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with decimal numbers without leading zeros.
constexpr std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (v.build.empty()) return std::nullopt;
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (v.pre_release.empty()) return std::nullopt;
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto end = i < 2 ? text.find('.') : text.size();
        if (end == std::string_view::npos || end == 0) return std::nullopt;
        const auto digits = text.substr(0, end);
        if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
        std::uint64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        *parts[i] = n;
        text = i < 2 ? text.substr(end + 1) : std::string_view{};
    }
    return v;
}

// The development server's address, parsed: "http://HOST:PORT/PATH".
struct DevServer {
    std::string_view scheme;
    std::string_view host;
    std::uint16_t port = 0;
    std::string_view path;
};

constexpr std::optional<DevServer> parse_dev_url(std::string_view url) {
    DevServer d;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    d.scheme = url.substr(0, sep);
    url = url.substr(sep + 3);
    const auto slash = url.find('/');
    d.path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
    auto authority = url.substr(0, slash);
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    d.host = authority.substr(0, colon);
    if (d.host.empty()) return std::nullopt;
    const auto port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n == 0 || n > 65535) return std::nullopt;
    d.port = static_cast<std::uint16_t>(n);
    return d;
}

struct UpdaterConfig {
    std::span<const std::string_view> endpoints;
    std::string_view pubkey;                // base64 of a minisign public key file
    std::string_view windows_install_mode;  // "passive"
};

enum class MessagePattern { Plain, Isolation };

struct SecurityConfig {
    std::optional<std::string_view> csp;      // none: no policy is added to the page
    std::optional<std::string_view> dev_csp;  // none
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    MessagePattern pattern = MessagePattern::Plain;
};

struct AppDescription {
    std::string_view product_name;  // "CorvoLin"
    std::string_view version;       // "0.2.0"
    SemVer semver;
    std::string_view identifier;            // "com.corvolin.app"
    std::string_view description;           // package description
    std::string_view package_name;          // "corvolin"
    std::string_view dev_url;               // development server, only for development builds
    DevServer dev_server;                   // dev_url, parsed
    std::string_view frontend_dist;         // "../dist"
    std::span<const WindowConfig> windows;  // creation order
    UpdaterConfig updater;
    std::span<const std::uint8_t> default_icon_rgba;  // 32x32 RGBA
    std::uint32_t default_icon_width = 32;
    std::uint32_t default_icon_height = 32;
    std::span<const std::string_view> bundle_icons;  // "icons/32x32.png", ...
    bool global_script_object = false;
    bool private_macos_api = true;
    bool freeze_prototype = false;  // same as security.freeze_prototype
    bool tray_icon = false;
    SecurityConfig security;
    const AssetTable* assets = nullptr;
    const Acl* acl = nullptr;
};

}  // namespace framework

namespace appconfig {
// The generated tables. `context` builds the whole description (once; later
// calls return the same record); it is the operation start-up runs on its own
// large-stack thread. It throws std::runtime_error if the description cannot be
// built, which start-up turns into exit status 101.
const framework::AppDescription& context(const framework::AssetTable& assets);
const framework::AssetTable& assets();
const framework::Acl& acl();
}  // namespace appconfig
