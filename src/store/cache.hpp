// A short-lived in-memory cache of account-service answers that change
// rarely (teams lists, the OAuth broker's readiness). Ages are measured on the
// installed monotonic clock; each reader says which age it accepts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cache {

inline constexpr std::chrono::seconds TEAM_MAX_AGE{30};
inline constexpr std::chrono::seconds OAUTH_READINESS_MAX_AGE{120};
inline constexpr std::string_view OAUTH_READINESS_KEY = "connector:oauth:readiness";

// A copy of the value when present and at most `max_age` old (equal counts
// as fresh); stale entries stay stored until replaced or dropped.
std::optional<nlohmann::json> get(std::string_view key, std::chrono::nanoseconds max_age);
// Stores (or replaces) the value with the current monotonic time.
void put(std::string key, nlohmann::json value);
void invalidate(std::string_view key);
void clear();
// Whether an entry, fresh or stale, is stored under the key.
bool contains(std::string_view key);

}  // namespace cache
