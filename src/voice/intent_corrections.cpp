#include "voice/intent_corrections.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "account/identity.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "framework/lifeline.hpp"
#include "store/store.hpp"
#include "voice/heuristic.hpp"

namespace voice::corrections {
namespace {

constexpr const char* FILE_NAME = "intent_corrections.json";

std::expected<std::filesystem::path, std::string> file_path(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return std::unexpected(dir.error());
    return *dir / FILE_NAME;
}

Correction read_row(const json_util::Json& v, const json_util::Where& where) {
    Correction c;
    if (v.is_array()) {
        if (v.size() < 2 || v.size() > 4)
            where.fail("invalid length " + std::to_string(v.size()) + ", expected struct Correction with 4 elements");
        c.phrase = json_util::as_string(v[0], where.child(std::size_t{0}));
        c.intent = read_intent(v[1], where.child(std::size_t{1}));
        if (v.size() > 2) c.ts = json_util::as_u64(v[2], where.child(std::size_t{2}));
        if (v.size() > 3) c.hits = json_util::as_u64(v[3], where.child(std::size_t{3}));
        return c;
    }
    json_util::ObjectReader r(v, "struct Correction", where);
    c.phrase = r.req_str("phrase");
    c.intent = read_intent(r.req("intent"), r.where("intent"));
    c.ts = r.u64("ts").value_or(0);
    c.hits = r.u64("hits").value_or(0);
    return c;
}

std::uint64_t now_seconds() {
    const auto since = clk::current().wall_now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

nlohmann::ordered_json to_json(const Correction& c) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["phrase"] = c.phrase;
    o["intent"] = name(c.intent);
    o["ts"] = c.ts;
    o["hits"] = c.hits;
    return o;
}

std::expected<std::vector<Correction>, std::string> parse(std::string_view text) {
    return json_util::parse_rows(text, read_row);
}

std::vector<Correction> load(framework::App& app) {
    auto path = file_path(app);
    if (!path) return {};
    return store::load_vec<Correction>(*path, "intent-corrections", parse);
}

std::expected<void, std::string> save(framework::App& app, const std::vector<Correction>& entries) {
    auto path = file_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(diag::os_error(ec.value()));
    return store::atomic_write(*path, json_util::write_rows(entries, [](const Correction& c) { return to_json(c); }));
}

std::expected<void, std::string> record(framework::App& app, std::string_view text, Intent intent) {
    const std::string phrase = heuristic::normalize(text);
    if (phrase.empty()) return std::unexpected(std::string("nothing to correct"));
    auto guard = store::lock();
    auto entries = load(app);
    const std::uint64_t now = now_seconds();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Correction& c) { return c.phrase == phrase; });
    if (it != entries.end()) {
        it->intent = intent;
        it->ts = now;
    } else {
        entries.push_back({phrase, intent, now, 0});
    }
    if (entries.size() > MAX_PINS) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Correction& a, const Correction& b) { return a.ts > b.ts; });
        entries.resize(MAX_PINS);
    }
    diag::out("[intent] correction recorded \u2192 " + std::string(name(intent)) + " (" +
              std::to_string(entries.size()) + " pinned phrases)");
    return save(app, entries);
}

std::optional<Intent> lookup(framework::App& app, std::string_view text) {
    std::string phrase = heuristic::normalize(text);
    if (phrase.empty()) return std::nullopt;
    const auto entries = load(app);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Correction& c) { return c.phrase == phrase; });
    if (it == entries.end()) return std::nullopt;
    // The count is written on a thread of its own: the caller must not wait
    // for the lock or the disk.
    lifeline::start(app, "intent-hit", [phrase = std::move(phrase)](const std::shared_ptr<lifeline::Lifeline>& line) {
        line->with([&](framework::App& app) { bump_hits(app, phrase); });
    });
    return it->intent;
}

void bump_hits(framework::App& app, const std::string& phrase) {
    auto guard = store::lock();
    auto entries = load(app);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Correction& c) { return c.phrase == phrase; });
    if (it == entries.end()) return;
    if (it->hits != std::numeric_limits<std::uint64_t>::max()) ++it->hits;
    (void)save(app, entries);
}

std::expected<void, std::string> forget(framework::App& app, std::string_view text) {
    const std::string phrase = heuristic::normalize(text);
    auto guard = store::lock();
    auto entries = load(app);
    const auto before = entries.size();
    std::erase_if(entries, [&](const Correction& c) { return c.phrase == phrase; });
    if (entries.size() == before) return {};
    return save(app, entries);
}

}  // namespace voice::corrections
