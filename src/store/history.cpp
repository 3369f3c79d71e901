#include "store/history.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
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

struct Kick {
    std::mutex mutex;
    std::function<void(framework::App&)> fn;
};
Kick& kick_slot() {
    static Kick k;
    return k;
}

void request_sync(framework::App& app) {
    std::function<void(framework::App&)> fn;
    {
        auto& k = kick_slot();
        std::lock_guard lock(k.mutex);
        fn = k.fn;
    }
    if (fn) fn(app);
}

// After a change: one line when it could not be saved (nothing changed then,
// so nothing is announced); otherwise the event and the sync request.
void after_change(framework::App& app, const std::expected<void, std::string>& saved) {
    if (!saved) {
        diag::err("[history] save failed: " + saved.error());
        return;
    }
    (void)app.emit("history:updated", Json(nullptr));
    request_sync(app);
}

}  // namespace

namespace {
// The fields of a history entry, in file order.
const record_list::Codec<HistoryEntry>& codec() {
    using namespace record_list;
    static const Codec<HistoryEntry> c{"struct HistoryEntry",
                                       text<&HistoryEntry::id>("id"),
                                       required_count<&HistoryEntry::ts>("ts"),
                                       text<&HistoryEntry::raw>("raw"),
                                       text<&HistoryEntry::polished>("polished"),
                                       text<&HistoryEntry::app>("app"),
                                       text<&HistoryEntry::profile>("profile"),
                                       stamp<HistoryEntry>()};
    return c;
}
}  // namespace

OrderedJson to_value(const HistoryEntry& e) { return codec().write(e); }

std::expected<HistoryEntry, std::string> from_value(const Json& value) { return codec().from_value(value); }

std::expected<std::vector<HistoryEntry>, std::string> parse_list(std::string_view text) {
    return codec().parse_list(text);
}

std::string write_list(const std::vector<HistoryEntry>& entries) { return codec().write_list(entries); }

void append_payload(std::string& out, const HistoryEntry& e) {
    out += R"({"app":)";
    json_util::append_string(out, e.app);
    out += R"(,"polished":)";
    json_util::append_string(out, e.polished);
    out += R"(,"profile":)";
    json_util::append_string(out, e.profile);
    out += R"(,"raw":)";
    json_util::append_string(out, e.raw);
    out += R"(,"ts":)";
    json_util::append_u64(out, e.ts);
    out.push_back('}');
}

HistoryEntry from_server(std::string id, const Json& p, std::uint64_t updated_at, std::uint64_t rev, bool deleted) {
    HistoryEntry e;
    e.id = std::move(id);
    e.ts = json_util::lenient_u64(p, "ts").value_or(0);
    e.raw = json_util::lenient_string(p, "raw").value_or("");
    e.polished = json_util::lenient_string(p, "polished").value_or("");
    e.app = json_util::lenient_string(p, "app").value_or("");
    e.profile = json_util::lenient_string(p, "profile").value_or("");
    e.updated_at = updated_at;
    e.rev = rev;
    e.deleted = deleted;
    e.dirty = false;
    return e;
}

bool take_payload_field(HistoryEntry& e, std::string_view key, json_util::Scalar* v) {
    if (!v) return true;  // no key here is read from an array or object
    if (key == "ts") {
        if (v->kind == json_util::Scalar::Kind::unsigned_integer) e.ts = v->u;
        return true;
    }
    std::string* text = key == "raw"        ? &e.raw
                        : key == "polished" ? &e.polished
                        : key == "app"      ? &e.app
                        : key == "profile"  ? &e.profile
                                            : nullptr;
    if (text && v->kind == json_util::Scalar::Kind::string) *text = std::move(v->text);
    return true;
}

namespace {
const collection::ListFile<HistoryEntry> FILE{"history.json", "history", parse_list, write_list};
}  // namespace

std::filesystem::path file_in(const std::filesystem::path& profile_dir) { return FILE.file_in(profile_dir); }
std::vector<HistoryEntry> load_all_at(const std::filesystem::path& file) { return FILE.load_all_at(file); }
std::vector<HistoryEntry> load_all(framework::App& app) { return FILE.load_all(app); }
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries) {
    return FILE.save_at(file, entries);
}
std::expected<void, std::string> save_all(framework::App& app, const std::vector<HistoryEntry>& entries) {
    return FILE.save(app, entries);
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

void set_sync_kick(std::function<void(framework::App&)> kick) {
    auto& k = kick_slot();
    std::lock_guard lock(k.mutex);
    k.fn = std::move(kick);
}

}  // namespace history
