#include "platform/running_apps.hpp"

#include <array>
#include <utility>

namespace platform::apps {

// The X11 backend (platform/linux/running_apps_x11.cpp).
RunningApps& x11_backend();

RunningApps& current() {
    [[maybe_unused]] static const bool once = Backends<RunningApps>::registered(
        "linux", []() -> RunningApps& { return x11_backend(); }, true);
    return Backends<RunningApps>::current();
}

namespace {

// Linux names of applications the meeting features know, lower-cased, and
// the identifier each stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> ALIASES{{
    {"zoom", "us.zoom.xos"},
    {"zoom.real", "us.zoom.xos"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"chrome", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"},
    {"chromium-browser", "com.google.Chrome"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"msedge", "com.microsoft.edgemac"},
    {"brave-browser", "com.brave.Browser"},
    {"brave", "com.brave.Browser"},
    {"teams-for-linux", "com.microsoft.teams"},
    {"teams", "com.microsoft.teams"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"discord", "com.hnc.discord"},
    {"webex", "com.cisco.webexmeetingsapp"},
    {"ciscowebex", "com.cisco.webexmeetingsapp"},
    {"skypeforlinux", "com.skype.skype"},
    {"skype", "com.skype.skype"},
    {"whatsapp-for-linux", "net.whatsapp.whatsapp"},
    {"whatsapp", "net.whatsapp.whatsapp"},
    {"caprine", "com.facebook.archon"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"corvolin", "com.corvolin.app"},
    {"corvonote", "com.corvonote.ai"},
}};

}  // namespace

std::string identifier(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [from, to] : ALIASES)
        if (lower == from) return std::string(to);
    return lower;
}

}  // namespace platform::apps
