// The dictation history: every delivered text of the signed-in identity, in
// "history.json" of its profile directory. Entries are synchronised records
// (update time, server revision, tombstone, dirty flag); deleted entries stay
// as tombstones so that the deletion can be pushed. At most 500 live entries
// are kept; the newest append comes first.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
}
namespace record_list {
template <class T>
class Kind;
}

namespace history {

inline constexpr std::size_t MAX_LIVE = 500;

// One delivered text. Stored under keys of the same names, in this order.
struct HistoryEntry {
    std::string id;                // "{ts}-{n}" when made here; the record id when pulled
    std::uint64_t ts = 0;          // when the text was delivered (ms since the epoch)
    std::string raw;               // the transcript as recognised
    std::string polished;          // the text delivered (replaced by a re-polish)
    std::string app;               // where it went ("Command" for command mode)
    std::string profile;           // the writing profile ("command" for command mode)
    std::uint64_t updated_at = 0;  // last change, local or from the service (ms)
    std::uint64_t rev = 0;         // 1 when new here, +1 per local change, else the service's
    bool deleted = false;          // tombstone
    bool dirty = false;            // local changes not yet accepted by the service

    bool operator==(const HistoryEntry&) const = default;
};

// The entry with all ten keys in field order.
nlohmann::ordered_json to_value(const HistoryEntry& entry);
// One entry object: the six first keys required, the rest defaulted; unknown
// keys ignored; a wrong type is an error.
std::expected<HistoryEntry, std::string> from_value(const nlohmann::json& value);
// A whole "history.json" text (strict JSON: a key given twice is an error).
std::expected<std::vector<HistoryEntry>, std::string> parse_list(std::string_view text);
// The file's text: pretty, two spaces, "[]" when empty.
std::string write_list(const std::vector<HistoryEntry>& entries);

// The history's record kind, declared once: the file form above, and the
// synchronised form, the payload {"app","polished","profile","raw","ts"}
// (keys in byte order; id, updated_at, rev and deleted travel in the
// envelope); a pulled entry reads texts that are missing or of another type
// as "", a "ts" that is not a non-negative integer as 0, and is never dirty.
// History only travels in the personal namespace.
const record_list::Kind<HistoryEntry>& record_kind(const HistoryEntry* = nullptr);

// Records one delivered text: a live, dirty entry with rev 1 at the front;
// the live entries beyond 500 are dropped. Emits "history:updated" and asks
// for a sync pass (collection::CHANGED).
void append(framework::App& app, std::string_view raw, std::string_view polished, std::string_view app_name,
            std::string_view profile);
// Replaces the polished text of the first live entry with this id.
void update_polished(framework::App& app, std::string_view id, std::string_view text);
// The first live entry with this id (read without the store lock).
std::optional<HistoryEntry> get(framework::App& app, std::string_view id);
// Tombstones every live entry with this id.
void delete_entry(framework::App& app, std::string_view id);

// "history.json" in a profile directory.
std::filesystem::path file_in(const std::filesystem::path& profile_dir);
// Every entry of the file, tombstones included, in file order. Callers of the
// changing operations hold store::STORE_LOCK.
std::vector<HistoryEntry> load_all(framework::App& app);
std::vector<HistoryEntry> load_all_at(const std::filesystem::path& file);
// Writes the list as the whole file; the error of the profile directory or
// the write (callers that change entries print it as one "[history] " line).
std::expected<void, std::string> save_all(framework::App& app, const std::vector<HistoryEntry>& entries);
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries);

}  // namespace history
