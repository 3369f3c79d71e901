#include "notes/cloud.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "account/auth.hpp"
#include "account/identity.hpp"
#include "account/signin_hook.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "notes/library.hpp"
#include "store/config.hpp"
#include "store/profile.hpp"
#include "store/record_list.hpp"
#include "store/store.hpp"

namespace notes::cloud {

namespace rl = record_list;
using Json = nlohmann::json;

namespace {

constexpr const char* CURSOR_FILE = "notes-cursor.json";

const rl::Kind<Meeting>& kind() { return record_kind(); }

template <class T>
std::expected<T, std::string> read_reply(std::string_view body) {
    auto value = json_util::parse_strict(body);
    if (!value) return std::unexpected(value.error());
    return rl::codec_of<T>().from_value(*value);
}

Json summary_value(const analyze::Summary& s) {
    Json items = Json::array();
    for (const auto& a : s.action_items) items.push_back({{"task", a.task}, {"owner", a.owner}});
    return {{"title", s.title},         {"overview", s.overview},           {"key_points", s.key_points},
            {"decisions", s.decisions}, {"action_items", std::move(items)}, {"participants", s.participants}};
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Settles a pushed record's dirty flag under the store lock. With a stamp,
// a record changed again since (newer than the stamp) stays dirty; without
// one (the service holds a newer version), a record changed again since the
// push (newer than `pushed_at`) stays dirty too, so the edit is not lost.
void settle(framework::App& app, const std::string& id, std::optional<std::pair<std::uint64_t, std::uint64_t>> stamp,
            std::optional<std::uint64_t> pushed_at) {
    auto guard = store::lock();
    auto path = library_path(app);
    if (!path) return;
    auto rows = load_library_file(*path);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Meeting& m) { return m.id == id; });
    if (it == rows.end()) return;
    if (stamp) {
        if (it->updated_at > stamp->first) return;
        it->updated_at = stamp->first;
        it->rev = stamp->second;
    } else if (pushed_at && it->updated_at > *pushed_at) {
        return;
    }
    it->dirty = false;
    (void)kind().save_at(*path, rows);
}

struct Session {
    std::string base;
    std::string token;
    config::HttpClient client;
};

std::expected<std::optional<Session>, std::string> open_session(framework::App& app) {
    auto base = config::notes_base();
    if (!base || base->empty()) return std::nullopt;
    auto token = auth::valid_token(app);
    if (!token) return std::nullopt;
    if (identity::key(app) == identity::LOCAL) return std::nullopt;
    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());
    return Session{std::move(*base), std::move(*token), std::move(*client)};
}

std::expected<config::HttpResponse, config::Error> call(const Session& s, std::string method, std::string url,
                                                        std::optional<std::string> body = std::nullopt) {
    config::HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.bearer = s.token;
    req.json_body = std::move(body);
    return s.client.send(req);
}

std::expected<void, std::string> push(framework::App& app, const Session& s) {
    for (const Meeting& m : library_raw(app)) {
        if (!m.dirty) continue;
        auto resp = m.deleted ? call(s, "POST", s.base + "/notes/delete", delete_body(m))
                              : call(s, "POST", s.base + "/notes/put", put_body(m));
        if (!resp) return std::unexpected("notes push failed: " + resp.error().text);
        if (resp->status == 409) {
            diag::out("[notes/cloud] " + m.id + " is behind the server \xE2\x80\x94 taking theirs");
            settle(app, m.id, std::nullopt, m.updated_at);
            continue;
        }
        if (!is_2xx(resp->status)) {
            const std::string body = text_util::valid_utf8(resp->body) ? resp->body : std::string();
            return std::unexpected("notes push failed (" + config::status_text(resp->status) + "): " + body);
        }
        if (auto put = read_put(resp->body))
            settle(app, m.id, std::pair{put->updated_at, put->rev}, std::nullopt);
        else
            settle(app, m.id, std::pair{m.updated_at, m.rev}, std::nullopt);
    }
    return {};
}

// One entry of the list reply with the segments chosen for it.
struct Planned {
    const NoteMeta* meta;
    std::vector<Segment> segments;
};

// Merges the planned entries in one pass under the store lock, each checked
// again against the file as it is now; the number of records changed.
std::size_t merge(framework::App& app, const std::vector<Planned>& planned) {
    auto guard = store::lock();
    auto path = library_path(app);
    if (!path) return 0;
    auto rows = load_library_file(*path);
    std::size_t changed = 0;
    for (const auto& p : planned) {
        const NoteMeta& e = *p.meta;
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Meeting& m) { return m.id == e.meeting_id; });
        if (it != rows.end()) {
            if (it->updated_at >= e.updated_at) continue;
            it->title = e.title;
            it->started_at = e.started_at;
            it->duration_ms = e.duration_ms;
            it->language = e.language;
            it->summary = e.summary;
            it->deleted = e.deleted;
            it->updated_at = e.updated_at;
            it->rev = e.rev;
            it->dirty = false;
            if (!p.segments.empty()) it->segments = p.segments;
            // A deletion taken over empties the record as a local one does,
            // so no transcript outlives its meeting here.
            if (e.deleted) {
                it->segments.clear();
                it->participants.clear();
            }
        } else {
            if (e.deleted) continue;
            Meeting m;
            m.id = e.meeting_id;
            m.title = e.title;
            m.started_at = e.started_at;
            m.duration_ms = e.duration_ms;
            m.language = e.language;
            m.summary = e.summary;
            m.updated_at = e.updated_at;
            m.rev = e.rev;
            m.segments = p.segments;
            rows.push_back(std::move(m));
        }
        ++changed;
    }
    if (changed > 0) (void)kind().save_at(*path, rows);  // a failed write is not reported
    return changed;
}

std::expected<std::size_t, std::string> pull(framework::App& app, const Session& s) {
    const std::uint64_t cursor = load_cursor(app);
    auto resp = call(s, "GET", s.base + "/notes/list?since=" + std::to_string(cursor));
    if (!resp) return std::unexpected("notes pull failed: " + resp.error().text);
    if (!is_2xx(resp->status)) return std::unexpected("notes pull failed (" + config::status_text(resp->status) + ")");
    auto list = read_list(resp->body);
    if (!list) return std::unexpected("unreadable notes list: " + list.error());

    // The decisions before each request are made on one unlocked read and
    // checked again under the lock.
    const std::vector<Meeting> local = library_raw(app);
    std::vector<Planned> planned;
    for (const NoteMeta& e : list->notes) {
        auto it = std::find_if(local.begin(), local.end(), [&](const Meeting& m) { return m.id == e.meeting_id; });
        const Meeting* here = it == local.end() ? nullptr : &*it;
        if (here && here->updated_at >= e.updated_at) continue;
        Planned p{&e, here ? here->segments : std::vector<Segment>{}};
        const bool same_count = here && here->segments.size() == e.segment_count;
        if (!same_count && e.segment_count != 0 && !e.deleted) {
            auto body = call(s, "GET", s.base + "/notes/get?meetingId=" + text_util::percent_encode(e.meeting_id));
            std::string reason;
            if (!body) {
                reason = body.error().text;
            } else if (!is_2xx(body->status)) {
                reason = config::status_text(body->status);
            } else if (auto segs = read_body(body->body)) {
                p.segments = std::move(segs->segments);
            } else {
                reason = segs.error();
            }
            if (!reason.empty()) diag::err("[notes/cloud] body fetch failed for " + e.meeting_id + ": " + reason);
        }
        planned.push_back(std::move(p));
    }
    const std::size_t changed = planned.empty() ? 0 : merge(app, planned);
    if (list->cursor > cursor) save_cursor(app, list->cursor);
    if (changed > 0) app.emit("notes:synced", Json{{"changed", changed}});
    return changed;
}

}  // namespace

bool end_run() {
    IN_FLIGHT.store(false);
    if (!PENDING.load()) return false;
    bool idle = false;
    return IN_FLIGHT.compare_exchange_strong(idle, true);
}

const rl::Codec<NoteMeta>& record_codec(const NoteMeta*) {
    static const rl::Codec<NoteMeta> c{"struct NoteMeta",
                                       rl::text<&NoteMeta::meeting_id>("meetingId"),
                                       rl::text_or_empty<&NoteMeta::title>("title"),
                                       rl::count<&NoteMeta::started_at>("startedAt"),
                                       rl::count<&NoteMeta::duration_ms>("durationMs"),
                                       rl::text_or_empty<&NoteMeta::language>("language"),
                                       rl::optional_record<&NoteMeta::summary>("summary"),
                                       rl::count<&NoteMeta::segment_count>("segmentCount"),
                                       rl::count<&NoteMeta::updated_at>("updatedAt"),
                                       rl::count<&NoteMeta::rev>("rev"),
                                       rl::flag<&NoteMeta::deleted>("deleted")};
    return c;
}

const rl::Codec<ListResp>& record_codec(const ListResp*) {
    static const rl::Codec<ListResp> c{"struct ListResp", rl::records<&ListResp::notes>("notes"),
                                       rl::count<&ListResp::cursor>("cursor")};
    return c;
}

const rl::Codec<BodyResp>& record_codec(const BodyResp*) {
    static const rl::Codec<BodyResp> c{"struct BodyResp", rl::records<&BodyResp::segments>("segments")};
    return c;
}

const rl::Codec<PutResp>& record_codec(const PutResp*) {
    static const rl::Codec<PutResp> c{"struct PutResp", rl::count<&PutResp::updated_at>("updatedAt"),
                                      rl::count<&PutResp::rev>("rev")};
    return c;
}

std::expected<ListResp, std::string> read_list(std::string_view body) { return read_reply<ListResp>(body); }
std::expected<BodyResp, std::string> read_body(std::string_view body) { return read_reply<BodyResp>(body); }
std::expected<PutResp, std::string> read_put(std::string_view body) { return read_reply<PutResp>(body); }

std::string put_body(const Meeting& m) {
    Json segments = Json::array();
    for (const auto& s : m.segments) segments.push_back(to_value(s));
    Json body{{"meetingId", m.id},
              {"title", m.title},
              {"startedAt", m.started_at},
              {"durationMs", m.duration_ms},
              {"language", m.language},
              {"summary", m.summary ? summary_value(*m.summary) : Json(nullptr)},
              {"segments", std::move(segments)},
              {"updatedAt", m.updated_at}};
    return json_util::to_compact(body);
}

std::string delete_body(const Meeting& m) {
    return json_util::to_compact(Json{{"meetingId", m.id}, {"updatedAt", m.updated_at}});
}

void clear_dirty(framework::App& app, const std::string& id,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> stamp) {
    settle(app, id, stamp, std::nullopt);
}

void save_cursor(framework::App& app, std::uint64_t cursor) {
    auto dir = profile::dir(app);
    if (!dir) return;
    (void)store::atomic_write(*dir / CURSOR_FILE, json_util::to_compact(Json{{"cursor", cursor}}));
}

std::uint64_t load_cursor(framework::App& app) {
    auto dir = profile::dir(app);
    if (!dir) return 0;
    auto f = store::read_file(*dir / CURSOR_FILE);
    if (f.kind != store::FileRead::Kind::ok) return 0;
    auto v = json_util::parse_strict(f.bytes);
    if (!v || !v->is_object()) return 0;
    auto c = v->find("cursor");
    if (c == v->end() || !c->is_number_unsigned()) return 0;
    return c->get<std::uint64_t>();
}

std::expected<std::size_t, std::string> sync(framework::App& app) {
    auto session = open_session(app);
    if (!session) return std::unexpected(session.error());
    if (!*session) return 0;
    if (auto pushed = push(app, **session); !pushed) return std::unexpected(pushed.error());
    return pull(app, **session);
}

void worker(framework::App& app) {
    do {
        do {
            PENDING.store(false);
            if (auto r = sync(app); !r) diag::err("[notes/cloud] " + r.error());
        } while (PENDING.exchange(false));
    } while (end_run());
}

void kick(framework::App& app) {
    // Asked for before the flag is tried, so that a worker ending just now
    // sees the request and takes it up (see end_run).
    PENDING.store(true);
    bool idle = false;
    if (!IN_FLIGHT.compare_exchange_strong(idle, true)) return;
    bool started = false;
    if (START_WORKER.installed()) {
        started = START_WORKER(app, [](framework::App& a) { worker(a); });
    } else {
        started = lifeline::try_start(app, "notes-sync", [](const std::shared_ptr<lifeline::Lifeline>& line) {
            if (!line->with([](framework::App& a) { worker(a); })) IN_FLIGHT.store(false);
        });
    }
    if (!started) {
        IN_FLIGHT.store(false);
        diag::err("[notes/cloud] could not start the sync worker");
    }
}

namespace {
// A sign-in asks for a run once the session is stored.
const bool kicked_on_signin = (auth::SIGNED_IN.set(&kick), true);
}  // namespace

}  // namespace notes::cloud
