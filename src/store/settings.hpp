// The application settings record, its file `settings.json` in the
// application data directory, and the JSON forms of `get_settings` and
// `set_settings`.
//
// The data directory is passed in by the caller (the App's data_dir()); this
// module keeps no directory of its own.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

std::string default_output();         // "en"
std::string default_edit_key();       // "right_ctrl"
std::string default_handsfree_key();  // "none"

struct Tones {
    std::string personal, work, email, other;
    bool operator==(const Tones&) const = default;
};

struct Hotkeys {
    std::string dictate = "fn";
    std::string command = "right_opt";
    std::string edit = default_edit_key();
    std::string handsfree = default_handsfree_key();
    bool operator==(const Hotkeys&) const = default;
};

struct ModeLanguages {
    std::string personal, work, email, other;
    bool operator==(const ModeLanguages&) const = default;
};

struct Languages {
    std::vector<std::string> languages;  // spoken languages; empty = detect
    std::string input;                   // legacy single language; emptied by load
    std::string output_default = default_output();
    ModeLanguages output_by_mode;
    bool operator==(const Languages&) const = default;
};

struct ClipboardPrefs {
    std::uint64_t restore_delay_ms = 180;
    bool operator==(const ClipboardPrefs&) const = default;
};

struct AudioPrefs {
    std::string input_device;
    bool prompt_on_new_device = true;
    std::vector<std::string> ignored_devices;
    bool operator==(const AudioPrefs&) const = default;
};

struct PillPrefs {
    std::string edge = "bottom";
    double offset = 0.5;
    bool operator==(const PillPrefs&) const = default;
};

struct DataPrefs {
    std::string storage_mode = "local";
    bool lock_on_signout = false;
    bool sync_dictionary = true;
    bool sync_snippets = true;
    bool sync_history = false;
    bool operator==(const DataPrefs&) const = default;
};

struct LearnPrefs {
    bool auto_learn = true;
    bool operator==(const LearnPrefs&) const = default;
};

struct VoicePrefs {
    bool routing = false;
    bool model_tier = true;
    bool connectors = false;
    bool operator==(const VoicePrefs&) const = default;
};

// A default-constructed record holds every default with `version` 3.
struct Settings {
    std::uint32_t version = 3;
    std::string auto_cleanup = "medium";
    Tones tones;
    Hotkeys hotkeys;
    Languages languages;
    ClipboardPrefs clipboard;
    AudioPrefs audio;
    PillPrefs pill;
    DataPrefs data;
    LearnPrefs learning;
    VoicePrefs voice;
    bool streaming = false;
    bool onboarded = false;
    bool spoken_return_explained = false;
    std::vector<std::string> interests;

    bool operator==(const Settings&) const = default;

    // Category "chat" → personal, "work"/"social" → work, "email" → email,
    // anything else → other (exact, case-sensitive). language_for falls back
    // to output_default when the chosen entry is empty.
    const std::string& language_for(std::string_view category) const;
    const std::string& tone_for(std::string_view category) const;
};

// "{data_dir}/settings.json", creating the directory; "no app data dir: …"
// when there is none, or the system's error text.
std::expected<std::filesystem::path, std::string> settings_path(const std::filesystem::path& data_dir);

// Never fails: defaults for a missing or bad file (one line on stderr for a
// bad one, which is set aside as settings.json.corrupt), the legacy spoken
// language migrated, `version` 3. Never writes the file.
Settings load(const std::filesystem::path& data_dir);

// Writes the whole record, pretty-printed, through the store.
std::expected<void, std::string> save(const std::filesystem::path& data_dir, const Settings& s);

// Every load-change-save cycle of the record holds this process-wide lock, so
// two changes at once cannot revert each other. Not re-entrant; `load` and
// `save` do not take it.
[[nodiscard]] std::unique_lock<std::mutex> lock();

// Load, change, save under the lock. Returns the saved record or the save's error.
std::expected<Settings, std::string> update(const std::filesystem::path& data_dir,
                                            const std::function<void(Settings&)>& change);

// The file reader (strict text: duplicate keys, trailing text; positioned
// messages) and the value reader (a parsed JSON value; no positions).
std::expected<Settings, std::string> from_file_text(std::string_view text);
std::expected<Settings, std::string> from_value(const nlohmann::json& value);

// The record in key order (`languages.input` only when not empty).
nlohmann::ordered_json to_value(const Settings& s);
// The pretty file form (two spaces, no trailing newline).
std::string to_file_text(const Settings& s);
// The compact body of the `get_settings` reply.
std::string ipc_body(const Settings& s);

// Command forms. get_settings: the loaded record as its compact JSON text.
std::string get_settings(const std::filesystem::path& data_dir);
// set_settings: `value` is the `settings` argument; it is read with the value
// reader and saved exactly as read (no migration, `version` as given or 0).
std::expected<void, std::string> set_settings(const std::filesystem::path& data_dir, const nlohmann::json& value);

}  // namespace settings
