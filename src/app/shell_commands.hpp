// The commands the front end's settings, onboarding and support screens call
// that do their work in the command layer: the narrow settings changes (each
// loads the whole record, changes one part, saves it, and only after a good
// save starts what depends on that part), the vocabulary editors' saves, the
// status and diagnostic reports, the permission checks and prompts, and the
// openers of web addresses and privacy panes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/dictionary.hpp"
#include "store/settings.hpp"
#include "vocab/snippets.hpp"

namespace framework {
class App;
}

namespace shell_commands {

// At most this many interests are kept.
inline constexpr std::size_t MAX_INTERESTS = 40;

// ---- Settings changes. Each fails only with the save's error text.

// dictate and command always; edit and handsfree only when given (the stored
// keys stay otherwise). Key names are not checked here.
std::expected<void, std::string> set_hotkeys(framework::App& app, std::string dictate, std::string command,
                                             std::optional<std::string> edit, std::optional<std::string> handsfree);
// storage mode (not checked) and lock-on-sign-out always, each sync switch only
// when given; a record sync is asked for after a good save.
std::expected<void, std::string> set_data_prefs(framework::App& app, std::string storage_mode, bool lock_on_signout,
                                                std::optional<bool> sync_dictionary, std::optional<bool> sync_snippets,
                                                std::optional<bool> sync_history);
// The whole languages part, as given.
std::expected<void, std::string> set_languages(framework::App& app, settings::Languages languages);
// The spoken-language set with `code` added at its end, resolved (see
// languages::resolve_set); logs the new set and starts the language-drift
// streak over before the save.
std::expected<void, std::string> add_input_language(framework::App& app, std::string code);
// The spoken-language set replaced by the resolved `codes` (empty means detect
// whatever is spoken); logs it, and starts the drift streak over only when the
// set differs from the stored one (order counts).
std::expected<void, std::string> set_input_languages(framework::App& app, std::vector<std::string> codes);
// The first MAX_INTERESTS items, in order, otherwise untouched.
std::expected<void, std::string> set_interests(framework::App& app, std::vector<std::string> items);
// Clipboard restore delay in milliseconds, unbounded.
std::expected<void, std::string> set_clipboard_delay(framework::App& app, std::uint64_t ms);
// `onboarded` back to false; nothing else.
std::expected<void, std::string> reset_onboarding(framework::App& app);

// The editors' complete lists, merged with the stored rows and saved under
// the store lock; a record sync is asked for after a good save.
std::expected<void, std::string> set_dictionary(framework::App& app, std::vector<dictionary::DictEntry> entries);
std::expected<void, std::string> set_snippets(framework::App& app, std::vector<snippets::SnippetEntry> entries);

// ---- Openers and sync.

// Opens a web address ("https://" or "http://", exact bytes) with the
// system's handler: "only http(s) URLs are allowed", or why it could not start.
std::expected<void, std::string> open_external(std::string_view url);
// Opens the screen and system audio recording pane (the older address when
// the first cannot be handed over); never fails.
void open_system_audio_settings();
// Asks for a record sync pass and a meeting sync run at once.
void sync_now(framework::App& app);

// ---- Support reports and sign-out.

// {"apiBase","hasOrg","health","reachable","signedIn","storageMode","tokenValid"};
// asks the account service's health call (no token, no retry). Never fails.
nlohmann::json diagnose(framework::App& app);
// Removes the session; on success announces the identity change.
std::expected<void, std::string> sign_out(framework::App& app);

// ---- Permissions.

// {"microphone","accessibility","system_audio","all_granted"}, in that order; no prompt.
nlohmann::ordered_json permission_status();
// Undetermined: asks (and answers what follows); denied: opens the Microphone
// pane. Replies the permission's text.
std::string request_microphone();
// Asks for accessibility trust (prompting where the system can); opens the
// Accessibility pane when it is not given.
bool request_accessibility();
// Screen and system audio recording: true at once when allowed, else the request's answer.
bool request_system_audio();
}  // namespace shell_commands

namespace commands {

// Registers set_hotkeys, set_data_prefs, set_languages, add_input_language,
// set_input_languages, dismiss_language_suggestion, set_interests,
// set_clipboard_delay, reset_onboarding, set_dictionary, set_snippets,
// onboarding_state, complete_onboarding, open_external,
// open_system_audio_settings, sync_now, diagnose, sign_out,
// permission_status, request_microphone, notes_request_microphone,
// check_accessibility, request_accessibility and notes_request_system_audio.
void register_shell_commands();

}  // namespace commands
