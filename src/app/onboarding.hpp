// Whether the onboarding screens are still needed, and marking them done.
// A signed-in user's completion is known in three places: the `onboarded`
// setting, the marker file "onboarded" (holding "1") in the profile
// directory, and the account service's record. Once the marker exists on this
// machine it alone answers; otherwise the service is asked, and the local
// setting is the fallback when it cannot answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace framework {
class App;
}

// The marker's path in the current profile directory; none without one.
std::optional<std::filesystem::path> onboarding_marker(framework::App& app);

// {"needed": bool, "signed_in": bool} when signed out; signed in, also
// "source": "local" (the marker), "server" or "fallback" (the service could
// not be asked; one "[onboarding] " line on standard error). Waits for the
// service when the marker is missing. Never fails.
nlohmann::json onboarding_state(framework::App& app);

// Saves `onboarded` = true; after a good save writes the marker (errors
// ignored) and records the completion with the service on a thread of its
// own. Fails only with the save's error text, and then does nothing else.
std::expected<void, std::string> complete_onboarding(framework::App& app);
