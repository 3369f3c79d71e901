#include "store/history.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "base/clk.hpp"
#include "store/collection.hpp"
#include "store/record_list.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "base/json_util.hpp"
#include "store/store.hpp"

namespace history {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// After a change: one line when it could not be saved (nothing changed then,
// so nothing is announced); otherwise the event and the sync request.
void after_change(framework::App& app, const std::expected<void, std::string>& saved) {
    if (!saved) {
        diag::err("[history] save failed: " + saved.error());
        return;
    }
    (void)app.emit("history:updated", Json(nullptr));
    collection::CHANGED(app);
}

}  // namespace

const record_list::Kind<HistoryEntry>& record_kind(const HistoryEntry*) {
    using namespace record_list;
    static const Kind<HistoryEntry> kind{
        {.type_name = "struct HistoryEntry", .file_name = "history.json", .label = "history", .sync_type = "HIST"},
        text<&HistoryEntry::id>("id"),
        required_count<&HistoryEntry::ts>("ts").synced(),
        text<&HistoryEntry::raw>("raw").synced(),
        text<&HistoryEntry::polished>("polished").synced(),
        text<&HistoryEntry::app>("app").synced(),
        text<&HistoryEntry::profile>("profile").synced(),
        stamp<HistoryEntry>()};
    return kind;
}

OrderedJson to_value(const HistoryEntry& e) { return record_kind().to_value(e); }
std::expected<HistoryEntry, std::string> from_value(const Json& value) { return record_kind().from_value(value); }
std::expected<std::vector<HistoryEntry>, std::string> parse_list(std::string_view text) {
    return record_kind().parse_list(text);
}
std::string write_list(const std::vector<HistoryEntry>& entries) { return record_kind().write_list(entries); }

std::filesystem::path file_in(const std::filesystem::path& profile_dir) { return record_kind().file_in(profile_dir); }
std::vector<HistoryEntry> load_all_at(const std::filesystem::path& file) { return record_kind().load_all_at(file); }
std::vector<HistoryEntry> load_all(framework::App& app) { return record_kind().load_all(app); }
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries) {
    return record_kind().save_at(file, entries);
}
std::expected<void, std::string> save_all(framework::App& app, const std::vector<HistoryEntry>& entries) {
    return record_kind().save(app, entries);
}

void append(framework::App& app, std::string_view raw, std::string_view polished, std::string_view app_name,
            std::string_view profile) {
    std::expected<void, std::string> saved;
    {
        auto lock = store::lock();
        std::vector<HistoryEntry> list = load_all(app);
        std::uint64_t now = clk::now_ms();

        // "{ts}-{n}" with n the list's length; once the cap holds the length
        // still, two appends in one millisecond would share an id, so n is
        // raised until the id is free.
        std::unordered_set<std::string> ids;
        for (const auto& e : list) ids.insert(e.id);
        std::uint64_t n = list.size();
        std::string id = std::to_string(now) + "-" + std::to_string(n);
        while (ids.contains(id)) id = std::to_string(now) + "-" + std::to_string(++n);

        HistoryEntry entry{
            id,    now, std::string(raw), std::string(polished), std::string(app_name), std::string(profile), now, 1,
            false, true};
        std::vector<HistoryEntry> live{std::move(entry)}, tombstones;
        for (auto& e : list) (e.deleted ? tombstones : live).push_back(std::move(e));
        if (live.size() > MAX_LIVE) live.resize(MAX_LIVE);
        for (auto& t : tombstones) live.push_back(std::move(t));
        saved = save_all(app, live);
    }
    after_change(app, saved);
}

void update_polished(framework::App& app, std::string_view id, std::string_view text) {
    std::expected<void, std::string> saved;
    {
        auto lock = store::lock();
        std::vector<HistoryEntry> list = load_all(app);
        auto it =
            std::find_if(list.begin(), list.end(), [&](const HistoryEntry& e) { return e.id == id && !e.deleted; });
        if (it == list.end()) return;
        it->polished = std::string(text);
        it->updated_at = clk::now_ms();
        it->rev += 1;
        it->dirty = true;
        saved = save_all(app, list);
    }
    after_change(app, saved);
}

std::optional<HistoryEntry> get(framework::App& app, std::string_view id) {
    for (auto& e : load_all(app))
        if (!e.deleted && e.id == id) return std::move(e);
    return std::nullopt;
}

void delete_entry(framework::App& app, std::string_view id) {
    std::expected<void, std::string> saved;
    {
        auto lock = store::lock();
        std::vector<HistoryEntry> list = load_all(app);
        std::uint64_t now = clk::now_ms();
        bool changed = false;
        for (auto& e : list) {
            if (e.id != id || e.deleted) continue;
            e.deleted = true;
            e.dirty = true;
            e.updated_at = now;
            e.rev += 1;
            changed = true;
        }
        if (!changed) return;
        saved = save_all(app, list);
    }
    after_change(app, saved);
}

}  // namespace history
