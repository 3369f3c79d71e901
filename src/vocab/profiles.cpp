#include "vocab/profiles.hpp"

#include <array>
#include <cstdlib>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace profiles {

namespace {

#include "vocab/profile_texts.inc"

using Needles = std::span<const std::string_view>;

constexpr std::array<Profile, 9> PROFILES{{
    {"chat", "casual chat", INSTR_CHAT},
    {"work", "work chat", INSTR_WORK},
    {"docs", "doc", INSTR_DOCS},
    {"prompt", "prompt", INSTR_PROMPT},
    {"ticket", "ticket", INSTR_TICKET},
    {"email", "email", INSTR_EMAIL},
    {"notes", "note", INSTR_NOTES},
    {"social", "post", INSTR_SOCIAL},
    {"default", "polish", INSTR_DEFAULT},
}};

const Profile& named(std::string_view id) {
    for (const auto& p : PROFILES)
        if (p.id == id) return p;
    return PROFILES.back();
}

// Browsers, by bundle identifier and by application name.
constexpr std::array<std::string_view, 8> BROWSER_IDS = {
    "com.google.chrome",  "com.apple.safari", "org.mozilla.firefox", "com.microsoft.edgemac",
    "company.thebrowser", "com.brave",        "com.operasoftware",   "com.vivaldi"};
constexpr std::array<std::string_view, 8> BROWSER_NAMES = {"google chrome", "safari", "firefox", "microsoft edge",
                                                           "arc",           "brave",  "opera",   "vivaldi"};

struct Row {
    std::string_view profile;
    Needles needles;
};

// Applications, tested against "{bundle id} {name}".
constexpr std::array<std::string_view, 35> APP_PROMPT = {"claude",        "anthropic", "chatgpt",
                                                         "openai",        "codex",     "cursor",
                                                         "com.todesktop", "vscode",    "visual studio code",
                                                         "vscodium",      "windsurf",  "exafunction",
                                                         "devin",         "codeium",   "com.apple.terminal",
                                                         "iterm",         "xcode",     "zed",
                                                         "sublime",       "jetbrains", "intellij",
                                                         "pycharm",       "webstorm",  "goland",
                                                         "phpstorm",      "clion",     "android studio",
                                                         "warp",          "nova",      "ghostty",
                                                         "kitty",         "alacritty", "tabby",
                                                         "hyper",         "aider"};
constexpr std::array<std::string_view, 5> APP_WORK = {"slack", "com.tinyspeck", "microsoft teams",
                                                      "com.microsoft.teams", "linkedin"};
constexpr std::array<std::string_view, 8> APP_CHAT = {"discord",  "mobilesms", "messages",  "telegram",
                                                      "whatsapp", "signal",    "instagram", "messenger"};
constexpr std::array<std::string_view, 7> APP_EMAIL = {
    "com.apple.mail", "com.microsoft.outlook", "outlook", "spark", "airmail", "mimestream", "canary"};
constexpr std::array<std::string_view, 5> APP_NOTES = {"com.apple.notes", "com.google.keep", "google keep",
                                                       "simplenote", "notesapp"};
constexpr std::array<std::string_view, 10> APP_DOCS = {
    "notion", "obsidian", "bear",   "com.apple.pages", "microsoft word", "com.microsoft.word",
    "craft",  "ulysses",  "typora", "logseq"};
constexpr std::array<std::string_view, 4> APP_TICKET = {"linear", "jira", "height", "shortcut"};
const std::array<Row, 7> APPS{{
    {"prompt", APP_PROMPT},
    {"work", APP_WORK},
    {"chat", APP_CHAT},
    {"email", APP_EMAIL},
    {"notes", APP_NOTES},
    {"docs", APP_DOCS},
    {"ticket", APP_TICKET},
}};

// Sites, tested against the tab's host: fragments of each service's host name.
constexpr std::array<std::string_view, 7> SITE_EMAIL = {
    "mail.google.com",   // Gmail
    "outlook.office",    // Outlook on the web, work accounts (outlook.office.com, outlook.office365.com)
    "outlook.live.com",  // Outlook on the web, personal accounts
    "mail.proton.me",    // Proton Mail
    "fastmail.com",      // Fastmail
    "mail.yahoo.com",    // Yahoo Mail
    "icloud.com",        // iCloud
};
constexpr std::array<std::string_view, 6> SITE_TICKET = {"atlassian.net",    "jira.",        "linear.app", "height.app",
                                                         "app.shortcut.com", "app.asana.com"};
constexpr std::array<std::string_view, 14> SITE_PROMPT = {
    "chatgpt.com", "chat.openai.com", "claude.ai", "gemini.google.com", "perplexity.ai", "copilot.microsoft.com",
    "poe.com",     "v0.dev",          "v0.app",    "bolt.new",          "lovable.dev",   "devin.ai",
    "github.dev",  "replit.com"};
constexpr std::array<std::string_view, 7> SITE_DOCS = {"notion.so", "notion.site", "docs.google.com", "confluence",
                                                       "coda.io",   "quip.com",    "obsidian.md"};
constexpr std::array<std::string_view, 1> SITE_NOTES = {"keep.google.com"};
constexpr std::string_view SITE_LINKEDIN = "linkedin.com";
constexpr std::array<std::string_view, 4> LINKEDIN_POSTING = {"/feed", "/sharing", "/posts", "/pulse"};
constexpr std::array<std::string_view, 3> SITE_WORK = {"slack.com", "teams.microsoft.com", "teams.live.com"};
constexpr std::array<std::string_view, 5> SITE_CHAT = {"discord.com", "web.whatsapp.com", "web.telegram.org",
                                                       "messenger.com", "instagram.com"};
const std::array<Row, 5> SITES_BEFORE_LINKEDIN{{
    {"email", SITE_EMAIL},
    {"ticket", SITE_TICKET},
    {"prompt", SITE_PROMPT},
    {"docs", SITE_DOCS},
    {"notes", SITE_NOTES},
}};
const std::array<Row, 2> SITES_AFTER_LINKEDIN{{{"work", SITE_WORK}, {"chat", SITE_CHAT}}};

// Window titles (lower-cased).
constexpr std::array<std::string_view, 5> TITLE_EMAIL = {"gmail", "outlook", "proton mail", "- mail", "fastmail"};
constexpr std::array<std::string_view, 4> TITLE_TICKET = {"jira", "linear", "shortcut", "\xc2\xb7 issue"};
constexpr std::array<std::string_view, 13> TITLE_PROMPT = {"chatgpt", "claude",   "gemini", "perplexity", "openai",
                                                           "codex",   "copilot",  "poe",    "devin",      "cursor",
                                                           "v0.dev",  "bolt.new", "lovable"};
constexpr std::array<std::string_view, 7> TITLE_DOCS = {"notion",     "google docs", "docs.google", " - docs",
                                                        "confluence", "coda",        "quip"};
constexpr std::array<std::string_view, 3> TITLE_WORK = {"slack", "microsoft teams", "linkedin"};
constexpr std::array<std::string_view, 5> TITLE_CHAT = {"discord", "messenger", "whatsapp", "telegram", "instagram"};
const std::array<Row, 6> TITLES{{
    {"email", TITLE_EMAIL},
    {"ticket", TITLE_TICKET},
    {"prompt", TITLE_PROMPT},
    {"docs", TITLE_DOCS},
    {"work", TITLE_WORK},
    {"chat", TITLE_CHAT},
}};

template <std::size_t N>
std::optional<Profile> first_hit(std::string_view text, const std::array<Row, N>& rows) {
    for (const auto& row : rows)
        if (contains_any(text, row.needles)) return named(row.profile);
    return std::nullopt;
}

// The host of a tab address, lower-cased.
std::string host_of(std::string_view url) {
    std::string_view h = url;
    if (auto at = h.find("://"); at != std::string_view::npos) {
        h = h.substr(at + 3);
        if (auto again = h.find("://"); again != std::string_view::npos) h = h.substr(0, again);
    }
    h = h.substr(0, h.find_first_of("/?#"));
    if (auto at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
    h = h.substr(0, h.find(':'));
    return unicode::to_lower(h);
}

std::string with_closing(std::string_view head, const Profile& p) {
    std::string out(head);
    out += p.instructions;
    if (p.id == "email") out += std::string(" The sender's name is ") + user_name() + ".";
    out += CLOSING_RULES;
    return out;
}

}  // namespace

bool Profile::is_messaging() const { return id == "chat" || id == "work"; }

std::span<const Profile> all() { return PROFILES; }

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
    for (auto n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

std::optional<Profile> match_title(std::string_view title) { return first_hit(title, TITLES); }

const Profile& by_id(std::string_view id) { return named(id); }

const Profile& resolve(const Focus& focus) {
    const std::string b = unicode::to_lower(focus.bundle_id);
    const std::string n = unicode::to_lower(focus.app_name);
    const std::string t = unicode::to_lower(focus.window_title);
    const bool browser = contains_any(b, BROWSER_IDS) || contains_any(n, BROWSER_NAMES);
    if (!browser) {
        if (auto p = first_hit(b + " " + n, APPS)) return named(p->id);
    } else if (const std::string host = host_of(focus.tab_url); !host.empty()) {
        if (auto p = first_hit(host, SITES_BEFORE_LINKEDIN)) return named(p->id);
        if (host.find(SITE_LINKEDIN) != std::string::npos)
            return named(contains_any(unicode::to_lower(focus.tab_url), LINKEDIN_POSTING) ? "social" : "work");
        if (auto p = first_hit(host, SITES_AFTER_LINKEDIN)) return named(p->id);
    }
    if (auto p = match_title(t)) return named(p->id);
    return PROFILES.back();
}

std::string system_prompt(const Profile& profile) { return with_closing(STANDARD_PREAMBLE, profile); }
std::string system_prompt_heavy(const Profile& profile) { return with_closing(HEAVY_PREAMBLE, profile); }
std::string system_prompt_light() { return std::string(LIGHT_PROMPT) + std::string(CLOSING_RULES); }

std::string tone_hint(std::string_view tone) {
    if (tone == "formal") return std::string(TONE_FORMAL);
    if (tone == "casual") return std::string(TONE_CASUAL);
    if (tone == "very_casual") return std::string(TONE_VERY_CASUAL);
    if (tone == "excited") return std::string(TONE_EXCITED);
    return {};
}

std::string user_name() {
    if (const char* v = std::getenv("CORVOLIN_USER_NAME")) {
        std::string_view s(v);
        bool valid = true;
        for (std::size_t i = 0; valid && i < s.size();) {
            auto d = text_util::decode_utf8_strict(s.substr(i));
            valid = d.has_value();
            if (valid) i += d->len;
        }
        std::string_view trimmed = text_util::trim_white_space(s);
        if (valid && !trimmed.empty()) return std::string(trimmed);
    }
    return std::string(DEFAULT_USER_NAME);
}

}  // namespace profiles
