// Writing profiles: which register a dictation is written in, chosen from
// the focused application (its bundle identifier, name, window title and,
// in a browser, the front tab's address), and the polish system prompts at
// standard, heavy and light strength. Static data and pure functions, except
// `user_name`, which reads CORVOLIN_USER_NAME at each call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace profiles {

struct Profile {
    std::string_view id;
    std::string_view label;
    std::string_view instructions;

    // "chat" and "work".
    bool is_messaging() const;
    bool operator==(const Profile& o) const { return id == o.id; }
};

// The nine profiles; the last, "default", is the fallback.
std::span<const Profile> all();

// What the choice reads of the focused application.
struct Focus {
    std::string_view bundle_id;
    std::string_view app_name;
    std::string_view window_title;
    std::string_view tab_url;
};

const Profile& resolve(const Focus& focus);
// Any context record with the fields bundle_id, app_name, window_title, tab_url.
template <class Context>
requires requires(const Context& c) {
    c.bundle_id;
    c.app_name;
    c.window_title;
    c.tab_url;
}
const Profile& resolve(const Context& c) { return resolve(Focus{c.bundle_id, c.app_name, c.window_title, c.tab_url}); }

// The title lists alone; `title` is already lower-cased.
std::optional<Profile> match_title(std::string_view title);
// Whether any needle occurs in `text` (bytes; an empty needle always does).
bool contains_any(std::string_view text, std::span<const std::string_view> needles);
// The profile with exactly this id; anything else gives "default".
const Profile& by_id(std::string_view id);

std::string system_prompt(const Profile& profile);
std::string system_prompt_heavy(const Profile& profile);
std::string system_prompt_light();
// The tone sentence for "formal", "casual", "very_casual", "excited"; else empty.
std::string tone_hint(std::string_view tone);
// CORVOLIN_USER_NAME trimmed, or the built-in placeholder when unset or blank.
std::string user_name();

// The sender name used when none is configured.
inline constexpr std::string_view DEFAULT_USER_NAME = "[Your Name]";

}  // namespace profiles
