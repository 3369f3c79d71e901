#include "peers/notes_peer.hpp"

#include <algorithm>
#include <vector>

namespace peers {

using Json = nlohmann::json;

NotesPeer::NotesPeer(std::string token) {
    http_.set_gate([token = std::move(token)](const Request& req) -> std::optional<Reply> {
        if (req.header("Authorization") != "Bearer " + token)
            return Reply::status_only(401, R"({"error":"unauthorized"})");
        return std::nullopt;
    });
    http_.route("POST", "/notes/put", [this](const Request& req) { return push(req, false); });
    http_.route("POST", "/notes/delete", [this](const Request& req) { return push(req, true); });
    http_.route("GET", "/notes/list", [this](const Request& req) { return list(req); });
    http_.route("GET", "/notes/get", [this](const Request& req) { return body(req); });
}

void NotesPeer::put(const std::string& id, Note note) {
    std::lock_guard lock(mu_);
    note.change = ++counter_;
    notes_[id] = std::move(note);
}

std::optional<NotesPeer::Note> NotesPeer::note(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = notes_.find(id);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t NotesPeer::cursor() const {
    std::lock_guard lock(mu_);
    return counter_;
}

Reply NotesPeer::push(const Request& req, bool deletion) {
    Json b = Json::parse(req.body, nullptr, false);
    if (!b.is_object() || !b.contains("meetingId") || !b["meetingId"].is_string())
        return Reply::status_only(400, R"({"error":"bad body"})");
    const std::string id = b["meetingId"];
    const std::uint64_t at = b.value("updatedAt", std::uint64_t{0});
    std::lock_guard lock(mu_);
    Note& n = notes_[id];
    if (n.change != 0 && n.updated_at > at) return Reply::status_only(409, R"({"error":"newer on the server"})");
    if (deletion) {
        n.deleted = true;
        n.segments = Json::array();
        n.summary = nullptr;
    } else {
        n.title = b.value("title", "");
        n.started_at = b.value("startedAt", std::uint64_t{0});
        n.duration_ms = b.value("durationMs", std::uint64_t{0});
        n.language = b.value("language", "");
        n.summary = b.value("summary", Json(nullptr));
        n.segments = b.value("segments", Json::array());
        n.deleted = false;
    }
    n.updated_at = at;
    n.rev += 1;
    n.change = ++counter_;
    return Reply::json(Json{{"updatedAt", n.updated_at}, {"rev", n.rev}}.dump());
}

Reply NotesPeer::list(const Request& req) const {
    std::uint64_t since = 0;
    try {
        since = std::stoull(req.query_param("since"));
    } catch (const std::exception&) {
        return Reply::status_only(400, R"({"error":"bad since"})");
    }
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::uint64_t, Json>> changed;
    for (const auto& [id, n] : notes_) {
        if (n.change <= since) continue;
        Json meta{{"meetingId", id},
                  {"title", n.title},
                  {"startedAt", n.started_at},
                  {"durationMs", n.duration_ms},
                  {"language", n.language},
                  {"summary", n.summary},
                  {"segmentCount", n.segments.size()},
                  {"updatedAt", n.updated_at},
                  {"rev", n.rev},
                  {"deleted", n.deleted}};
        changed.emplace_back(n.change, std::move(meta));
    }
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json notes = Json::array();
    for (auto& [change, meta] : changed) notes.push_back(std::move(meta));
    return Reply::json(Json{{"notes", std::move(notes)}, {"cursor", counter_}}.dump());
}

Reply NotesPeer::body(const Request& req) const {
    std::lock_guard lock(mu_);
    auto it = notes_.find(req.query_param("meetingId"));
    if (it == notes_.end()) return Reply::status_only(404, R"({"error":"no such meeting"})");
    return Reply::json(Json{{"segments", it->second.segments}}.dump());
}

}  // namespace peers
