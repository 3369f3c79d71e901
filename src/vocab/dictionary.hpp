// The user dictionary: one list of rows per identity in "dictionary.json" of
// the profile directory, tombstones included. Rows are synchronised records
// (update time, server revision, tombstone, dirty flag); the usage counters
// and the origin of a row stay on this machine.
//
// Also the few Unicode text helpers that the vocabulary stores share
// (trimming, cutting to a number of characters, lower-casing).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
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

namespace dictionary {

// Where a row came from, in ranking order.
enum class Source { manual, user_edits, app_context, bulk_import, default_ };

std::string_view source_name(Source s);
std::optional<Source> source_from_name(std::string_view name);

// One row. Stored under keys of the same names, in this order.
struct DictEntry {
    std::string id;
    std::string word;                        // as entered (not trimmed)
    std::optional<std::string> replacement;  // null for a plain term
    bool favorite = false;
    bool shared = false;               // also carried in the current team's namespace
    std::uint64_t ts = 0;              // creation (ms since the epoch)
    std::uint64_t updated_at = 0;      // last change, local or from the service (ms)
    std::uint64_t rev = 0;             // 1 when new here, +1 per local change, else the service's
    bool deleted = false;              // tombstone
    bool dirty = false;                // changed since the service last accepted it
    Source source = Source::manual;    // local only
    std::uint32_t frequency_used = 0;  // local only
    std::uint64_t last_used = 0;       // local only (ms; 0 = never)

    bool operator==(const DictEntry&) const = default;
};

// A correction rule (word → replacement, both non-blank once trimmed), not a
// plain term.
bool is_rule(const DictEntry& row);

// The row with all thirteen keys in field order.
nlohmann::ordered_json to_value(const DictEntry& row);
// One row object (from the file or a command argument): "id" and "word"
// required, the rest defaulted, unknown keys ignored, a wrong type an error;
// "source" as a name or as {name: null}.
std::expected<DictEntry, std::string> from_value(const nlohmann::json& value);
// A whole "dictionary.json" text (strict JSON).
std::expected<std::vector<DictEntry>, std::string> parse_list(std::string_view text);
// The file's text: pretty, two spaces, "[]" when empty.
std::string write_list(const std::vector<DictEntry>& rows);
// The reply of `get_dictionary`: compact array of the live rows.
std::string reply_text(const std::vector<DictEntry>& rows);

// The dictionary's record kind, declared once: the file and command forms
// above, and the synchronised form, the payload {"favorite","replacement",
// "shared","ts","word"} (keys in byte order; a pulled row reads missing or
// mistyped keys as empty values, "source" when it names a source, else
// manual; never dirty; usage 0). The usage counters and the source are
// never pushed, and a sync pass keeps those saved meanwhile. `shared` puts a
// row in the current team's namespace.
const record_list::Kind<DictEntry>& record_kind(const DictEntry* = nullptr);

// "dictionary.json" in a profile directory.
std::filesystem::path file_in(const std::filesystem::path& profile_dir);

// Every row of the current profile's file, tombstones included, in file
// order; empty without a profile directory or file (a corrupt file is set
// aside by the store). No lock.
std::vector<DictEntry> load_all(framework::App& app);
std::vector<DictEntry> load_all_at(const std::filesystem::path& file);
// The live rows (tombstones dropped), in file order.
std::vector<DictEntry> load(framework::App& app);
// Writes all rows as the whole file. Callers that read, change and save hold
// store::STORE_LOCK.
std::expected<void, std::string> save(framework::App& app, const std::vector<DictEntry>& rows);
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<DictEntry>& rows);

// The complete list as the front end edited it, merged with the stored rows:
// identities and the bookkeeping sync relies on kept, changes marked dirty
// with a raised revision, rows missing from the edit turned into dirty
// tombstones. With `base`, the rows as the front end loaded them, only what
// it changed since is written (row_stamp::merge). Reads the stored file
// itself; the caller holds STORE_LOCK.
std::vector<DictEntry> reconcile(framework::App& app, std::vector<DictEntry> incoming,
                                 const std::optional<std::vector<DictEntry>>& base = std::nullopt);
// The same on a given stored list and time (ms).
std::vector<DictEntry> reconcile_rows(const std::vector<DictEntry>& stored, std::vector<DictEntry> incoming,
                                      std::uint64_t now,
                                      const std::optional<std::vector<DictEntry>>& base = std::nullopt);

// ---- Learning, usage and ranking (dictionary_ops.cpp).

// Adds the rule from → to (both trimmed), or gives the first live rule whose
// word equals `from` with ASCII letters folded its new replacement; merges,
// saves, then announces "dictionary:updated" and asks for a sync pass. Takes
// STORE_LOCK itself. "empty correction" when a side is blank.
std::expected<void, std::string> learn(framework::App& app, std::string_view from, std::string_view to);
// Whether a live rule from → to is stored (trimmed sides compared with ASCII
// letters folded; the arguments are taken as given).
bool has_correction(framework::App& app, std::string_view from, std::string_view to);
bool has_correction_in(const std::vector<DictEntry>& live, std::string_view from, std::string_view to);
// Counts every row (tombstones too) whose text occurs in the delivered text:
// frequency_used + 1 and last_used = now. Never marks a row dirty. Takes
// STORE_LOCK itself; reports on the diagnostics lines, never fails.
void bump_usage(framework::App& app, std::string_view text);
// The same on a list in memory; the number of rows counted.
std::size_t bump_usage_rows(std::vector<DictEntry>& rows, std::string_view text, std::uint64_t now);

// Rows ordered for recognition bias: every favorite in the given order, and
// the others ranked (recency bucket, source, use count, word) and cut to 200.
struct Ranked {
    std::vector<const DictEntry*> favorites;
    std::vector<const DictEntry*> others;
};
Ranked ranked(const std::vector<DictEntry>& rows);
Ranked ranked_at(const std::vector<DictEntry>& rows, std::uint64_t now);

namespace text {
// The first `n` characters (Unicode scalar values) of `s`.
std::string cut_chars(std::string_view s, std::size_t n);
// Simple Unicode lower-case mapping, character by character.
std::string lower(std::string_view s);
}  // namespace text

}  // namespace dictionary
