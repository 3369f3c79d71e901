#include "account/record_sync.hpp"

#include "framework/lifeline.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <future>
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
#include "vocab/dictionary.hpp"
#include "framework/app.hpp"
#include "store/history.hpp"
#include "account/identity.hpp"
#include "base/json_util.hpp"
#include "store/settings.hpp"
#include "vocab/snippets.hpp"
#include "store/store.hpp"
#include "account/syncable.hpp"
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

// One kind's file and working state during a pass.
template <class T>
struct Kind {
    using Load = std::vector<T> (*)(const std::filesystem::path&);
    using Parse = std::expected<std::vector<T>, std::string> (*)(std::string_view);
    using Write = std::string (*)(const std::vector<T>&);
    Kind(const char* label, Load load, Parse parse, Write write)
        : label(label), load_at(load), parse(parse), write_list(write) {}
    Kind(const Kind&) = delete;  // the text written ahead reads `working` in place

    const char* label;  // the store's label in diagnostics
    Load load_at;
    Parse parse;
    Write write_list;
    std::filesystem::path file;  // empty without a profile directory
    std::vector<T> working;
    // The bytes the list was read from; nothing when there was no readable list.
    std::optional<std::string> loaded;
    std::vector<std::size_t> pulled;  // where in `working` the records pulls changed stand
    bool changed = false;             // by a pull
    // The file text of `working` as it stands, when known: written on a
    // thread of its own while the pull is on the network (`ahead`), so that
    // the save after it only has the file to write.
    std::optional<std::string> text;
    std::future<std::string> ahead;

    void write_ahead() {
        try {
            ahead = std::async(std::launch::async, [this] { return write_list(working); });
        } catch (const std::system_error&) {}  // no thread to spare: written at the save
    }
    // Before `working` is read for a change: the text written ahead is in.
    void settle() {
        if (ahead.valid()) text = ahead.get();
    }
    // After `working` changed.
    void stale() { text.reset(); }

    std::expected<void, std::string> save() {
        settle();
        if (!text) text = write_list(working);
        return store::atomic_write(file, *text);
    }
};

template <class T>
void load_kind(Kind<T>& k, const std::optional<std::filesystem::path>& dir,
               std::filesystem::path (*file_in)(const std::filesystem::path&)) {
    if (!dir) return;
    k.file = file_in(*dir);
    // Read as the store reads every list, keeping the bytes that parsed.
    k.working = store::load_vec<T>(k.file, k.label, k.parse, &k.loaded);
}

// Under the store lock: fold in what was saved meanwhile and write the list.
// A file that still holds the bytes the pass started from had no edits
// meanwhile, and needs no folding.
template <class T>
void merge_and_save(Kind<T>& k, std::string_view label) {
    if (k.file.empty()) return;
    bool untouched;
    if (k.loaded)
        untouched = store::holds(k.file, *k.loaded).value_or(false);
    else
        untouched = store::read_file(k.file).kind == store::FileRead::Kind::missing;
    if (!untouched) {
        k.settle();
        k.stale();
        std::vector<T> snapshot;
        if (k.loaded) {
            if (auto rows = k.parse(*k.loaded)) snapshot = std::move(*rows);
        }
        std::unordered_set<std::string> pulled;
        for (std::size_t at : k.pulled) pulled.insert(k.working[at].id);
        syncable::merge_concurrent_edits(k.working, k.load_at(k.file), snapshot, pulled);
    }
    if (auto r = k.save(); !r) diag::err("[sync] " + std::string(label) + " save failed: " + r.error());
}

// The pulled items of one kind applied to its working list.
template <class T>
bool pull_into(Kind<T>& k, const std::vector<PulledItem>& items, bool shared) {
    k.settle();
    const bool changed = apply_pulled(k.working, items, shared, &k.pulled);
    if (changed) k.stale();
    return changed;
}

// The mutations of a push, written straight into the request body
// {"mutations":[…]} as the compact writer writes that value: each one an
// untyped object, keys in byte order (deleted, id, ns, payload, type).
struct Mutations {
    std::string body = R"({"mutations":[)";
    std::size_t count = 0;

    template <class T>
    void add(const T& row, std::string_view ns) {
        if (count++ > 0) body.push_back(',');
        body += row.deleted ? R"({"deleted":true,"id":)" : R"({"deleted":false,"id":)";
        json_util::append_string(body, row.id);
        body += R"(,"ns":)";
        json_util::append_string(body, ns);
        body += R"(,"payload":)";
        syncable::Syncable<T>::append_payload(body, row);
        body += R"(,"type":)";
        json_util::append_string(body, syncable::Syncable<T>::TYPE);
        body.push_back('}');
    }
    std::string finish() && {
        body += "]}";
        return std::move(body);
    }
};

// Mutations of the dirty records of one kind with a shared flag.
template <class T>
void add_shared_kind(Mutations& out, const std::vector<T>& rows, bool personal, const std::string& team) {
    const std::string team_ns = "org:" + team;
    for (const auto& r : rows) {
        if (!r.dirty) continue;
        std::string_view ns;
        if (r.shared) {
            if (team.empty()) continue;
            ns = team_ns;
        } else {
            if (!personal) continue;
            ns = "personal";
        }
        out.add(r, ns);
    }
}

// Room in each kind's share of a pull for all its items.
void reserve_by_type(const std::vector<PulledItem>& items,
                     std::initializer_list<std::pair<std::string_view, std::vector<PulledItem>*>> kinds) {
    for (const auto& [type, into] : kinds) {
        std::size_t n = 0;
        for (const auto& it : items) n += it.type == type;
        into->reserve(n);
    }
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
    Kind<dictionary::DictEntry> dict{"dictionary", dictionary::load_all_at, dictionary::parse_list,
                                     dictionary::write_list};
    Kind<snippets::SnippetEntry> snip{"snippets", snippets::load_all_at, snippets::parse_list, snippets::write_list};
    Kind<history::HistoryEntry> hist{"history", history::load_all_at, history::parse_list, history::write_list};
    load_kind(dict, dir, dictionary::file_in);
    load_kind(snip, dir, snippets::file_in);
    load_kind(hist, dir, history::file_in);

    const bool push_dict = cloud && prefs.data.sync_dictionary;
    const bool push_snip = cloud && prefs.data.sync_snippets;
    const bool push_hist = cloud && prefs.data.sync_history;

    Mutations mutations;
    {
        // Room for the body at once (a mutation is some hundreds of bytes),
        // so that a long push is not copied again and again as it grows.
        std::size_t dirty = 0;
        auto count_dirty = [&](const auto& rows) {
            for (const auto& r : rows) dirty += r.dirty;
        };
        count_dirty(dict.working);
        count_dirty(snip.working);
        count_dirty(hist.working);
        mutations.body.reserve(dirty * 320);
    }
    add_shared_kind(mutations, dict.working, push_dict, team);
    const std::size_t c1 = mutations.count;
    add_shared_kind(mutations, snip.working, push_snip, team);
    const std::size_t c2 = mutations.count;
    if (push_hist) {
        for (const auto& e : hist.working) {
            if (!e.dirty) continue;
            mutations.add(e, "personal");
        }
    }
    const std::size_t c3 = mutations.count;

    config::Guard guard = auth::guard_for(app);
    // The body of the answer, as it came.
    auto call = [&](std::string_view method, const std::string& url,
                    std::optional<std::string> body) -> std::expected<std::string, std::string> {
        return config::text_error(
            config::with_retry(3, [&] { return config::request_body(*client, method, url, *token, body, guard); }));
    };

    if (c3 > 0) {
        auto reply = call("POST", base + "/sync/mutations", std::move(mutations).finish());
        if (!reply) return std::unexpected(reply.error());
        auto push = read_push(*reply);
        if (!push) return std::unexpected(push.error());
        Acks acks = ack_map(*push);
        if (!team.empty() || push_dict) apply_pushed(dict.working, acks);
        if (!team.empty() || push_snip) apply_pushed(snip.working, acks);
        if (push_hist) apply_pushed(hist.working, acks);
        // These lists are saved at the end of the pass, and unless a pull
        // changes them, as they stand now.
        if (c1 > 0) dict.write_ahead();
        if (c2 > c1) snip.write_ahead();
        if (c3 > c2) hist.write_ahead();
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
    auto cursor_of = [&](const char* kind) {
        return cursor_value(cursors, std::string("personal:") + kind).value_or(legacy);
    };

    if (cloud) {
        std::optional<std::uint64_t> since;
        auto lower = [&](bool on, const char* kind) {
            if (on) since = std::min(since.value_or(std::numeric_limits<std::uint64_t>::max()), cursor_of(kind));
        };
        lower(prefs.data.sync_dictionary, "dict");
        lower(prefs.data.sync_snippets, "snip");
        lower(prefs.data.sync_history, "hist");
        auto reply = call("GET", base + "/sync?ns=personal&since=" + std::to_string(since.value_or(legacy)), {});
        if (!reply) return std::unexpected(reply.error());
        auto pull = read_pull(*reply);
        if (!pull) return std::unexpected(pull.error());
        std::vector<PulledItem> d, s, h;
        reserve_by_type(pull->items, {{"DICT", &d}, {"SNIP", &s}, {"HIST", &h}});
        for (auto& it : pull->items) {
            if (it.type == "DICT")
                d.push_back(std::move(it));
            else if (it.type == "SNIP")
                s.push_back(std::move(it));
            else if (it.type == "HIST")
                h.push_back(std::move(it));
        }
        if (push_dict) {
            dict.changed |= pull_into(dict, d, false);
            set_cursor(cursors, "personal:dict", std::max(cursor_of("dict"), pull->cursor));
        }
        if (push_snip) {
            snip.changed |= pull_into(snip, s, false);
            set_cursor(cursors, "personal:snip", std::max(cursor_of("snip"), pull->cursor));
        }
        if (push_hist) {
            hist.changed |= pull_into(hist, h, false);
            set_cursor(cursors, "personal:hist", std::max(cursor_of("hist"), pull->cursor));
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
        std::vector<PulledItem> d, s;
        reserve_by_type(pull->items, {{"DICT", &d}, {"SNIP", &s}});
        for (auto& it : pull->items) {
            if (it.type == "DICT")
                d.push_back(std::move(it));
            else if (it.type == "SNIP")
                s.push_back(std::move(it));
        }
        dict.changed |= pull_into(dict, d, true);
        snip.changed |= pull_into(snip, s, true);
        set_cursor(cursors, ckey, std::max(since, pull->cursor));
    }

    {
        auto lock = store::lock();
        // Someone signed in or out while the requests ran: these working
        // copies and cursors belong to the other identity.
        if (identity::key(app) != key) return std::unexpected(std::string(IDENTITY_CHANGED));
        if (c1 > 0 || dict.changed) merge_and_save(dict, "dictionary");
        if (c2 > c1 || snip.changed) merge_and_save(snip, "snippets");
        if (c3 > c2 || hist.changed) merge_and_save(hist, "history");
        if (cpath) {
            if (auto w = store::atomic_write(*cpath, json_util::to_compact(cursors)); !w)
                diag::err("[sync] cursor save failed: " + w.error());
        }
    }

    if (dict.changed) app.emit("dictionary:updated", Json(nullptr));
    if (snip.changed) app.emit("snippets:updated", Json(nullptr));
    if (hist.changed) app.emit("history:updated", Json(nullptr));

    record_sync(Json{{"ok", true},
                     {"at", clk::now_ms()},
                     {"pushed", c3},
                     {"personalCloud", cloud},
                     {"team", team.empty() ? Json(nullptr) : Json(team)},
                     {"dictChanged", dict.changed},
                     {"snipChanged", snip.changed}});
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

template <class T>
bool file_has_dirty(const std::filesystem::path& file, std::vector<T> (*load_at)(const std::filesystem::path&)) {
    const auto stamp = stamp_of(file);
    if (!stamp) return false;  // no file, no records
    auto& memo = dirty_memo();
    {
        std::lock_guard lock(memo.mutex);
        auto it = memo.by_file.find(file.native());
        if (it != memo.by_file.end() && it->second.first == *stamp) return it->second.second;
    }
    bool dirty = false;
    for (const auto& r : load_at(file))
        if (r.dirty) {
            dirty = true;
            break;
        }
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
// wake-up that finds the three files as they were costs three stat calls.
bool has_dirty(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return false;
    return file_has_dirty(dictionary::file_in(*dir), dictionary::load_all_at) ||
           file_has_dirty(snippets::file_in(*dir), snippets::load_all_at) ||
           file_has_dirty(history::file_in(*dir), history::load_all_at);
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
    history::set_sync_kick([](framework::App& app) { kick(app); });
}

namespace {
// Every change of the current team asks for a pass.
const bool kicked_by_teams = (teams::SYNC_REQUEST.set(&kick), true);
}  // namespace

}  // namespace record_sync
