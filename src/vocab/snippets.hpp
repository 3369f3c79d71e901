// Snippets: spoken triggers and the texts they expand to, one list per
// identity in "snippets.json" of the profile directory, tombstones included.
// Rows are synchronised records like the dictionary's.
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

namespace snippets {

// One snippet. Stored under keys of the same names, in this order.
struct SnippetEntry {
    std::string id;
    std::string trigger;    // as typed (not trimmed)
    std::string expansion;  // used verbatim
    bool favorite = false;
    bool shared = false;  // also carried in the current team's namespace
    std::uint64_t ts = 0;
    std::uint64_t updated_at = 0;
    std::uint64_t rev = 0;
    bool deleted = false;
    bool dirty = false;

    bool operator==(const SnippetEntry&) const = default;
};

// The row with all ten keys in field order.
nlohmann::ordered_json to_value(const SnippetEntry& row);
// One row object: "id", "trigger" and "expansion" required, the rest
// defaulted, unknown keys ignored, a wrong type an error.
std::expected<SnippetEntry, std::string> from_value(const nlohmann::json& value);
std::expected<std::vector<SnippetEntry>, std::string> parse_list(std::string_view text);
// The file's text: pretty, two spaces, "[]" when empty.
std::string write_list(const std::vector<SnippetEntry>& rows);
// The reply of `get_snippets`: compact array of the live rows.
std::string reply_text(const std::vector<SnippetEntry>& rows);

// The snippets' record kind, declared once: the file and command forms above,
// and the synchronised form, the payload {"expansion","favorite","shared",
// "trigger","ts"} (keys in byte order; a pulled row reads missing or mistyped
// keys as empty values). `shared` puts a row in the current team's namespace.
const record_list::Kind<SnippetEntry>& record_kind(const SnippetEntry* = nullptr);

// "snippets.json" in a profile directory.
std::filesystem::path file_in(const std::filesystem::path& profile_dir);

// Every row of the current profile's file, tombstones included; no lock.
std::vector<SnippetEntry> load_all(framework::App& app);
std::vector<SnippetEntry> load_all_at(const std::filesystem::path& file);
// The live rows, in file order.
std::vector<SnippetEntry> load(framework::App& app);
// Writes all rows as the whole file; read-modify-write callers hold STORE_LOCK.
std::expected<void, std::string> save(framework::App& app, const std::vector<SnippetEntry>& rows);
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<SnippetEntry>& rows);

// The edited list merged with the stored rows (see dictionary::reconcile);
// triggers cut to 200 and expansions to 20,000 characters. The caller holds
// STORE_LOCK. `base` as for dictionary::reconcile.
std::vector<SnippetEntry> reconcile(framework::App& app, std::vector<SnippetEntry> incoming,
                                    const std::optional<std::vector<SnippetEntry>>& base = std::nullopt);
std::vector<SnippetEntry> reconcile_rows(const std::vector<SnippetEntry>& stored, std::vector<SnippetEntry> incoming,
                                         std::uint64_t now,
                                         const std::optional<std::vector<SnippetEntry>>& base = std::nullopt);

// ---- Expansion (snippets_expand.cpp); both ignore rows with a blank trigger
// or an empty expansion.

// Every trigger that stands as a whole word or phrase (letter case ignored)
// replaced by its expansion, longer triggers first, earlier rows first among
// equals; expansions are not scanned again.
std::string expand(std::string_view text, const std::vector<SnippetEntry>& rows);
// Whether the dictation, apart from filler words at either end and
// punctuation, is exactly one trigger.
bool is_only_trigger(std::string_view text, const std::vector<SnippetEntry>& rows);

}  // namespace snippets
