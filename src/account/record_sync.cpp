#include "account/record_sync.hpp"
#include "account/record_sync_kinds.hpp"

#include "framework/lifeline.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "account/auth.hpp"
#include "base/clk.hpp"
#include "store/config.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "account/identity.hpp"
#include "base/json_util.hpp"
#include "store/settings.hpp"
#include "store/collection.hpp"
#include "store/store.hpp"
#include "account/teams.hpp"
#include "base/text_util.hpp"

namespace record_sync {

using Json = nlohmann::json;

namespace {

std::mutex last_mutex;
Json last_value = nullptr;

std::optional<std::uint64_t> cursor_value(const Json& cursors, const std::string& key) {
    if (!cursors.is_object()) return std::nullopt;
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

// The kinds passes carry, in order.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<const SyncedKind>> kinds;
};
Registry& registry() {
    static Registry r;
    return r;
}

void worker(framework::App& app) {
    for (;;) {
        std::expected<void, std::string> r;
        try {
            r = run(app);
        } catch (const std::exception& e) {
            r = std::unexpected(std::string("sync pass failed: ") + e.what());
        }
        if (r) {
            app.emit("sync:done", Json(clk::now_ms()));
        } else {
            record_sync(Json{{"ok", false}, {"at", clk::now_ms()}, {"error", r.error()}});
            app.emit("sync:error", Json(r.error()));
        }
        std::lock_guard lock(SYNC_STATE.mutex);
        if (!SYNC_STATE.pending) {
            SYNC_STATE.running = false;
            return;
        }
        SYNC_STATE.pending = false;
    }
}

}  // namespace

Json last_sync() {
    std::lock_guard lock(last_mutex);
    return last_value;
}

void record_sync(const Json& outcome) {
    std::lock_guard lock(last_mutex);
    last_value = outcome;
}

std::optional<std::filesystem::path> cursor_path(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return std::nullopt;
    return *dir / "sync-cursor.json";
}

void set_cursor(Json& cursors, const std::string& key, std::uint64_t value) {
    if (cursors.is_object()) cursors[key] = value;
}

std::expected<void, std::string> run(framework::App& app) {
    settings::Settings prefs = settings::load(app.data_dir());
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected("not signed in");
    // The pass belongs to the identity it starts with.
    const std::string key = identity::key(app);
    const std::string base = config::sync_base();

    teams::resolve_current_org(app);
    const std::string team(text_util::trim_white_space(identity::current_org(app)));
    const bool cloud = prefs.data.storage_mode == "cloud";
    if (!cloud && team.empty()) return {};

    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());

    std::optional<std::filesystem::path> dir;
    if (auto d = identity::profile_dir(app)) dir = *d;

    // Each kind with its pass and what the pass did to it.
    struct Entry {
        std::shared_ptr<const SyncedKind> kind;
        std::unique_ptr<KindPass> pass;
        bool personal = false;  // its personal switch, in the cloud storage mode
        std::size_t pushed = 0;
        bool changed = false;  // by a pull
    };
    std::vector<Entry> entries;
    for (auto& k : kinds()) {
        Entry e{k, k->start()};
        e.personal = cloud && prefs.data.*(k->options.on);
        e.pass->load(dir);
        entries.push_back(std::move(e));
    }

    Mutations mutations;
    {
        // Room for the body at once (a mutation is some hundreds of bytes),
        // so that a long push is not copied again and again as it grows.
        std::size_t dirty = 0;
        for (const auto& e : entries) dirty += e.pass->dirty();
        mutations.body.reserve(dirty * 320);
    }
    for (auto& e : entries) e.pushed = e.pass->push(mutations, e.personal, team);
    const std::size_t pushed = mutations.count;

    config::Guard guard = auth::guard_for(app);
    // The body of the answer, as it came.
    auto call = [&](std::string_view method, const std::string& url,
                    std::optional<std::string> body) -> std::expected<std::string, std::string> {
        return config::text_error(
            config::with_retry(3, [&] { return config::request_body(*client, method, url, *token, body, guard); }));
    };

    if (pushed > 0) {
        auto reply = call("POST", base + "/sync/mutations", std::move(mutations).finish());
        if (!reply) return std::unexpected(reply.error());
        auto push = read_push(*reply);
        if (!push) return std::unexpected(push.error());
        Acks acks = ack_map(*push);
        for (auto& e : entries) {
            if (e.pushed == 0) continue;
            e.pass->acknowledge(acks);
            // Saved at the end of the pass, and unless a pull changes the
            // list, as it stands now.
            e.pass->write_ahead();
        }
    }

    std::optional<std::filesystem::path> cpath;
    if (dir) cpath = *dir / "sync-cursor.json";
    Json cursors = Json::object();
    if (cpath) {
        auto read = store::read_json<Json>(*cpath, [](std::string_view t) { return json_util::parse_strict(t); });
        if (!read)
            diag::err("[sync] " + read.error());
        else if (*read)
            cursors = std::move(**read);
    }
    const std::uint64_t legacy = cursor_value(cursors, "personal").value_or(0);
    auto cursor_of = [&](const SyncedKind& k) { return cursor_value(cursors, k.options.cursor).value_or(legacy); };

    // A pull's items of each kind, in reply order; items of no kind are dropped.
    auto split = [&](std::vector<PulledItem>& items, bool team_only) {
        std::vector<std::vector<PulledItem>> by_kind(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (team_only && !entries[i].kind->team) continue;
            const std::string_view type = entries[i].kind->type;
            std::size_t n = 0;
            for (const auto& it : items) n += it.type == type;
            by_kind[i].reserve(n);
        }
        for (auto& it : items) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (it.type != entries[i].kind->type) continue;
                if (!team_only || entries[i].kind->team) by_kind[i].push_back(std::move(it));
                break;
            }
        }
        return by_kind;
    };

    if (cloud) {
        std::optional<std::uint64_t> since;
        for (const auto& e : entries)
            if (prefs.data.*(e.kind->options.on))
                since = std::min(since.value_or(std::numeric_limits<std::uint64_t>::max()), cursor_of(*e.kind));
        auto reply = call("GET", base + "/sync?ns=personal&since=" + std::to_string(since.value_or(legacy)), {});
        if (!reply) return std::unexpected(reply.error());
        auto pull = read_pull(*reply);
        if (!pull) return std::unexpected(pull.error());
        auto by_kind = split(pull->items, false);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            if (!e.personal) continue;
            e.changed |= e.pass->pull(by_kind[i], false);
            set_cursor(cursors, e.kind->options.cursor, std::max(cursor_of(*e.kind), pull->cursor));
        }
    }

    if (!team.empty()) {
        const std::string ckey = "org:" + team;
        const std::uint64_t since = cursor_value(cursors, ckey).value_or(0);
        auto reply = call(
            "GET", base + "/sync?ns=org:" + text_util::percent_encode(team) + "&since=" + std::to_string(since), {});
        if (!reply) return std::unexpected(reply.error());
        auto pull = read_pull(*reply);
        if (!pull) return std::unexpected(pull.error());
        auto by_kind = split(pull->items, true);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].kind->team) entries[i].changed |= entries[i].pass->pull(by_kind[i], true);
        set_cursor(cursors, ckey, std::max(since, pull->cursor));
    }

    {
        auto lock = store::lock();
        // Someone signed in or out while the requests ran: these working
        // copies and cursors belong to the other identity.
        if (identity::key(app) != key) return std::unexpected(std::string(IDENTITY_CHANGED));
        for (auto& e : entries)
            if (e.pushed > 0 || e.changed) e.pass->merge_and_save();
        if (cpath) {
            if (auto w = store::atomic_write(*cpath, json_util::to_compact(cursors)); !w)
                diag::err("[sync] cursor save failed: " + w.error());
        }
    }

    for (const auto& e : entries)
        if (e.changed) app.emit(e.kind->options.event, Json(nullptr));

    Json outcome{{"ok", true},
                 {"at", clk::now_ms()},
                 {"pushed", pushed},
                 {"personalCloud", cloud},
                 {"team", team.empty() ? Json(nullptr) : Json(team)}};
    for (const auto& e : entries)
        if (e.kind->options.outcome_key) outcome[e.kind->options.outcome_key] = e.changed;
    record_sync(outcome);
    return {};
}

void kick(framework::App& app) {
    if (!auth::valid_token(app)) return;
    {
        std::lock_guard lock(SYNC_STATE.mutex);
        if (SYNC_STATE.running) {
            SYNC_STATE.pending = true;
            return;
        }
        SYNC_STATE.running = true;
    }
    lifeline::start(app, "corvolin-sync", [](const std::shared_ptr<lifeline::Lifeline>& line) { line->with(worker); });
}

namespace {

// What identifies one version of a list file: the stores replace a file by
// renaming a new one over it, so a new version has a new inode, and usually
// another size or modification time too.
struct FileStamp {
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uintmax_t>(st.st_ino), static_cast<std::uintmax_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A file's time stamps have the kernel's coarse clock: a version written
// within this long of the check could share its stamp with a later one
// (a freed inode used again for a file of the same size), so its answer is
// not kept.
constexpr std::int64_t kSettledNs = 2'000'000'000;

// The dirty check's answers by file, kept while the file's stamp stays.
struct DirtyMemo {
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<FileStamp, bool>> by_file;
};
DirtyMemo& dirty_memo() {
    static DirtyMemo memo;
    return memo;
}

bool file_has_dirty(const std::filesystem::path& file, const SyncedKind& kind) {
    const auto stamp = stamp_of(file);
    if (!stamp) return false;  // no file, no records
    auto& memo = dirty_memo();
    {
        std::lock_guard lock(memo.mutex);
        auto it = memo.by_file.find(file.native());
        if (it != memo.by_file.end() && it->second.first == *stamp) return it->second.second;
    }
    const bool dirty = kind.any_dirty(file);
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::lock_guard lock(memo.mutex);
    if (now_ns - stamp->mtime_ns >= kSettledNs)
        memo.by_file[file.native()] = {*stamp, dirty};
    else
        memo.by_file.erase(file.native());
    return dirty;
}

}  // namespace

// Reads a file again only when it changed since the last check, so a timer
// wake-up that finds the files as they were costs a stat call per kind.
bool has_dirty(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return false;
    for (const auto& k : kinds())
        if (file_has_dirty(k->file_in(*dir), *k)) return true;
    return false;
}

std::chrono::seconds timer_interval(std::uint32_t idle) {
    if (idle < 3) return std::chrono::seconds(20);
    if (idle < 10) return std::chrono::seconds(45);
    return std::chrono::seconds(120);
}

void timer_with(const std::function<bool(const std::function<void(framework::App&)>&)>& with_app,
                clk::Interrupt* stop) {
    std::uint32_t idle = 0;
    for (;;) {
        auto wait = timer_interval(idle);
        if (stop) {
            if (!clk::sleep_for(wait, *stop)) return;
        } else {
            clk::sleep_for(wait);
        }
        bool dirty = false;
        if (!with_app([&](framework::App& app) {
                kick(app);
                dirty = has_dirty(app);
            }))
            return;
        if (dirty)
            idle = 0;
        else if (idle < std::numeric_limits<std::uint32_t>::max())
            ++idle;
    }
}

void timer(framework::App& app, clk::Interrupt* stop) {
    timer_with(
        [&app](const std::function<void(framework::App&)>& fn) {
            fn(app);
            return true;
        },
        stop);
}

void start_timer(framework::App& app) {
    static std::once_flag once;
    std::call_once(once, [&app] {
        lifeline::start(
            app, "sync-timer",
            [](const std::shared_ptr<lifeline::Lifeline>& line) {
                auto stop = line->interrupt();
                timer_with([&line](const std::function<void(framework::App&)>& fn) { return line->with(fn); },
                           stop.get());
            },
            lifeline::Span::application);
    });
}

void install() {
    collection::CHANGED.set([](framework::App& app) { kick(app); });
}

void add_kind(SyncedKind kind) {
    auto entry = std::make_shared<const SyncedKind>(std::move(kind));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& k : r.kinds)
        if (k->type == entry->type) {
            k = std::move(entry);
            return;
        }
    r.kinds.push_back(std::move(entry));
}

std::vector<std::shared_ptr<const SyncedKind>> kinds() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.kinds;
}

namespace {
// Every change of the current team asks for a pass.
const bool kicked_by_teams = (teams::SYNC_REQUEST.set(&kick), true);
}  // namespace

}  // namespace record_sync
