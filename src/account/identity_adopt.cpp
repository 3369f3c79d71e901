#include "account/identity.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "base/json_util.hpp"
#include "base/unicode.hpp"
#include "store/store.hpp"
#include "account/record_sync.hpp"
#include "base/text_util.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace identity {

namespace {

constexpr const char* DEVICE_MARKER = ".local-imported";
constexpr const char* PROFILE_MARKER = "local-imported";
constexpr const char* REPAIR_MARKER = ".leak-repaired";
constexpr std::string_view ADOPTED_PREFIX = "imp-";

// The collection file as generic values; a file that does not parse (or is
// not an array) is set aside by the store and reads as empty.
std::vector<Json> load_generic(const fs::path& path) {
    std::string label = path.stem().string();
    return store::load_vec<Json>(
        path, label, [](std::string_view text) -> std::expected<std::vector<Json>, std::string> {
            auto doc = json_util::parse_strict(text);
            if (!doc) return std::unexpected(doc.error());
            if (!doc->is_array())
                return std::unexpected("invalid type: " + json_util::describe(*doc) + ", expected a sequence");
            return std::vector<Json>(doc->begin(), doc->end());
        });
}

std::expected<void, std::string> write_generic(const fs::path& path, const std::vector<Json>& list) {
    Json arr = Json::array();
    for (const auto& v : list) arr.push_back(v);
    return store::atomic_write(path, json_util::to_pretty(arr));
}

bool is_live(const Json& r) {
    if (!r.is_object()) return true;
    auto it = r.find("deleted");
    return !(it != r.end() && it->is_boolean() && it->get<bool>());
}

std::string match_key(const Json& r, std::string_view field) {
    if (!r.is_object()) return {};
    auto it = r.find(std::string(field));
    if (it == r.end() || !it->is_string()) return {};
    return unicode::to_lower(text_util::trim_white_space(it->get_ref<const std::string&>()));
}

bool has_adopted_id(const Json& r) {
    if (!r.is_object()) return false;
    auto it = r.find("id");
    return it != r.end() && it->is_string() && it->get_ref<const std::string&>().starts_with(ADOPTED_PREFIX);
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::expected<void, std::string> write_marker(const fs::path& p) { return store::atomic_write(p, "1"); }

}  // namespace

std::expected<std::vector<std::string>, std::string> merge_collection(const fs::path& source,
                                                                      const fs::path& destination,
                                                                      std::string_view field, std::size_t first) {
    std::vector<Json> src = read_array(source);
    if (src.empty()) return std::vector<std::string>{};
    std::vector<Json> dst = load_generic(destination);

    std::unordered_set<std::string> taken;
    for (const auto& r : dst)
        if (is_live(r))
            if (auto k = match_key(r, field); !k.empty()) taken.insert(std::move(k));

    const std::uint64_t now = clk::now_ms();
    std::vector<std::string> ids;
    for (const auto& r : src) {
        if (!r.is_object() || !is_live(r)) continue;
        std::string k = match_key(r, field);
        if (k.empty() || !taken.insert(k).second) continue;
        Json copy = r;
        std::string id = std::string(ADOPTED_PREFIX) + std::to_string(now) + "-" + std::to_string(first + ids.size());
        copy["id"] = id;
        copy["updated_at"] = now;
        copy["rev"] = 1;
        copy["deleted"] = false;
        copy["dirty"] = true;
        dst.push_back(std::move(copy));
        ids.push_back(std::move(id));
    }
    if (ids.empty()) return ids;
    if (auto w = write_generic(destination, dst); !w) return std::unexpected(w.error());
    return ids;
}

std::unordered_set<std::string> import_local_once(framework::App& app) {
    std::unordered_set<std::string> adopted;
    std::string k = key(app);
    if (k == LOCAL) return adopted;
    auto dir = profile_dir(app);
    if (!dir) return adopted;
    const fs::path profiles = app.data_dir() / "profiles";
    const fs::path local = profiles / std::string(LOCAL);
    if (file_exists(profiles / DEVICE_MARKER)) return adopted;
    if (file_exists(*dir / PROFILE_MARKER)) {
        (void)write_marker(profiles / DEVICE_MARKER);
        return adopted;
    }

    bool all_written = true;
    std::size_t total = 0;
    for (auto [name, field] : {std::pair{"dictionary.json", "word"}, std::pair{"snippets.json", "trigger"}}) {
        auto lock = store::lock();
        // The number runs on from file to file: an acknowledgement of a push
        // names only the id, so a row and a snippet adopted in the same
        // millisecond must not share one.
        auto r = merge_collection(local / name, *dir / name, field, total);
        if (!r) {
            diag::err(std::string("[identity] adoption of ") + name + " failed: " + r.error());
            all_written = false;
            continue;
        }
        total += r->size();
        adopted.insert(r->begin(), r->end());
    }

    if (all_written) {
        if (auto m = write_marker(profiles / DEVICE_MARKER); !m)
            diag::err("[identity] device marker not written: " + m.error());
        for (const char* name : {"dictionary.json", "snippets.json"}) {
            fs::path from = local / name;
            if (!file_exists(from)) continue;
            fs::path to = from;
            to += ".imported";
            std::error_code ec;
            fs::rename(from, to, ec);
        }
    }

    if (total > 0) {
        diag::out("[identity] adopted " + std::to_string(total) + " local item(s) into " + k + " (once per device)");
        app.emit("dictionary:updated", Json(nullptr));
        app.emit("snippets:updated", Json(nullptr));
        record_sync::kick(app);
    }
    return adopted;
}

void repair_leaked_imports(framework::App& app, const std::unordered_set<std::string>& adopted_now) {
    std::string k = key(app);
    if (k == LOCAL) return;
    auto dir = profile_dir(app);
    if (!dir) return;
    if (file_exists(*dir / REPAIR_MARKER)) return;

    bool all_written = true;
    std::size_t total = 0;
    for (const char* name : {"dictionary.json", "snippets.json"}) {
        auto lock = store::lock();
        const fs::path file = *dir / name;
        std::vector<Json> list = load_generic(file);
        if (list.empty()) continue;
        auto leaked = [&](const Json& r) {
            return r.is_object() && is_live(r) && has_adopted_id(r) && !adopted_now.count(r["id"].get<std::string>());
        };
        std::vector<Json> backup;
        for (const auto& r : list)
            if (leaked(r)) backup.push_back(r);
        if (backup.empty()) continue;
        (void)write_generic(*dir / (std::string("leaked-") + name), backup);

        const std::uint64_t now = clk::now_ms();
        std::size_t count = 0;
        for (auto& r : list) {
            if (!leaked(r)) continue;
            std::uint64_t rev = 1;
            if (auto it = r.find("rev"); it != r.end()) {
                if (it->is_number_unsigned())
                    rev = it->get<std::uint64_t>() + 1;
                else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
                    rev = it->get<std::uint64_t>() + 1;
            }
            r["deleted"] = true;
            r["dirty"] = true;
            r["updated_at"] = now;
            r["rev"] = rev;
            ++count;
        }
        if (auto w = write_generic(file, list); !w) {
            diag::err(std::string("[identity] repair of ") + name + " failed: " + w.error());
            all_written = false;
            continue;
        }
        total += count;
    }

    if (all_written) (void)write_marker(*dir / REPAIR_MARKER);
    if (total > 0) {
        diag::out("[identity] repaired " + std::to_string(total) + " leaked record(s) in " + k);
        app.emit("dictionary:updated", Json(nullptr));
        app.emit("snippets:updated", Json(nullptr));
        record_sync::kick(app);
    }
}

void adopt_and_repair(framework::App& app) {
    // The start-up and sign-in threads may both get here; the second one must
    // see the first one's markers, not its freshly adopted records.
    static std::mutex one_at_a_time;
    std::lock_guard guard(one_at_a_time);
    auto adopted = import_local_once(app);
    repair_leaked_imports(app, adopted);
}

}  // namespace identity
