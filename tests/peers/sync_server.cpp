#include "peers/sync_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <tuple>

namespace peers {

namespace {

using Json = nlohmann::json;
using Key = std::tuple<std::string, std::string, std::string>;

// A record and its item of a pull reply, as text: the reply to a pull is
// then the concatenation of the items changed since its cursor.
struct Stored {
    SyncRecord record;
    std::string item;
};

void append_number(std::string& out, std::uint64_t n);

// One item of a pull reply as the dump of that untyped object writes it
// (keys in byte order); `payload` is the payload's own dump.
std::string item_text(const SyncRecord& r, std::string_view payload) {
    std::string out = r.deleted ? R"({"deleted":true,"id":)" : R"({"deleted":false,"id":)";
    out += Json(r.id).dump();
    out += R"(,"payload":)";
    out += payload;
    out += R"(,"rev":)";
    append_number(out, r.rev);
    out += R"(,"type":)";
    out += Json(r.type).dump();
    out += R"(,"updatedAt":)";
    append_number(out, r.updated_at);
    out.push_back('}');
    return out;
}

void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

}  // namespace

struct SyncServer::State {
    mutable std::mutex mutex;
    std::map<Key, Stored> records;
    // Every record by the cursor position of its last change.
    std::map<std::uint64_t, const Stored*> by_seq;
    std::uint64_t seq = 0;
    std::uint64_t last_time = 0;
    std::function<std::uint64_t()> clock;
    std::function<void(const Request&)> pull_hook;
    std::function<void(const Request&)> push_hook;

    // Under the mutex. `dumped` is the dump of `payload` read as JSON (made
    // here when not given).
    SyncAck apply(const std::string& ns, const std::string& type, const std::string& id, std::string payload,
                  bool deleted, const std::string* dumped = nullptr) {
        std::uint64_t t = clock ? clock()
                                : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count());
        if (!clock) t = std::max(t, last_time + 1);
        last_time = std::max(last_time, t);
        auto& s = records[{ns, type, id}];
        auto& r = s.record;
        if (r.seq != 0) by_seq.erase(r.seq);
        r.ns = ns;
        r.type = type;
        r.id = id;
        r.deleted = deleted;
        r.seq = ++seq;
        r.rev = r.seq;
        r.updated_at = t;
        s.item = item_text(r, dumped ? *dumped : Json::parse(payload, nullptr, false).dump());
        r.payload = std::move(payload);
        by_seq.emplace(r.seq, &s);
        return {r.rev, r.updated_at};
    }
};

std::shared_ptr<SyncServer::State> SyncServer::make_state() { return std::make_shared<State>(); }

void SyncServer::install(HttpPeer& peer) {
    auto st = state_;
    peer.route("POST", "/sync/mutations", [st](const Request& req) {
        std::function<void(const Request&)> hook;
        {
            std::lock_guard lock(st->mutex);
            hook = st->push_hook;
        }
        if (hook) hook(req);
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return Reply::json(R"({"error":"bad request"})", 400);
        auto found = body.find("mutations");
        const Json none = Json::array();
        const Json& mutations = found != body.end() ? *found : none;
        if (!mutations.is_array()) return Reply::json(R"({"error":"bad request"})", 400);
        auto text = [](const Json& m, const char* key, const char* fallback) {
            auto it = m.find(key);
            return it != m.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
        };
        // {"applied":[{"id":…,"rev":…,"updatedAt":…},…]}, as the dump of that value writes it.
        std::string out = R"({"applied":[)";
        bool first = true;
        std::lock_guard lock(st->mutex);
        for (const auto& m : mutations) {
            if (!m.is_object()) continue;
            auto id = m.find("id");
            if (id == m.end() || !id->is_string()) continue;
            auto del = m.find("deleted");
            bool deleted = del != m.end() && del->is_boolean() && del->get<bool>();
            auto pl = m.find("payload");
            const std::string payload_text = pl != m.end() ? pl->dump() : "null";
            const std::string& id_text = id->get_ref<const std::string&>();
            SyncAck a = st->apply(text(m, "ns", "personal"), text(m, "type", ""), id_text, payload_text, deleted,
                                  &payload_text);
            if (!first) out.push_back(',');
            first = false;
            out += R"({"id":)";
            out += Json(id_text).dump();
            out += R"(,"rev":)";
            append_number(out, a.rev);
            out += R"(,"updatedAt":)";
            append_number(out, a.updated_at);
            out.push_back('}');
        }
        out += "]}";
        return Reply::json(std::move(out));
    });
    peer.route("GET", "/sync", [st](const Request& req) {
        std::function<void(const Request&)> hook;
        {
            std::lock_guard lock(st->mutex);
            hook = st->pull_hook;
        }
        if (hook) hook(req);
        std::string ns = req.query_param("ns");
        std::uint64_t since = 0;
        try {
            since = std::stoull(req.query_param("since"));
        } catch (...) {
            return Reply::json(R"({"error":"bad since"})", 400);
        }
        std::lock_guard lock(st->mutex);
        // {"cursor":…,"items":[…]}, as the dump of that value writes it; the
        // room for every item taken at once, so that a long answer is not
        // copied again and again as it grows.
        std::size_t size = 64;
        for (auto it = st->by_seq.upper_bound(since); it != st->by_seq.end(); ++it)
            if (it->second->record.ns == ns) size += it->second->item.size() + 1;
        std::string out;
        out.reserve(size);
        out += R"({"cursor":)";
        append_number(out, std::max(st->seq, since));
        out += R"(,"items":[)";
        bool first = true;
        for (auto it = st->by_seq.upper_bound(since); it != st->by_seq.end(); ++it) {
            const Stored& s = *it->second;
            if (s.record.ns != ns) continue;
            if (!first) out.push_back(',');
            first = false;
            out += s.item;
        }
        out += "]}";
        return Reply::json(std::move(out));
    });
}

SyncAck SyncServer::put(const std::string& ns, const std::string& type, const std::string& id,
                        const std::string& payload_json, bool deleted) {
    std::lock_guard lock(state_->mutex);
    return state_->apply(ns, type, id, payload_json, deleted);
}

std::vector<SyncRecord> SyncServer::records(const std::string& ns) const {
    std::lock_guard lock(state_->mutex);
    std::vector<SyncRecord> out;
    for (const auto& [k, s] : state_->records)
        if (s.record.ns == ns) out.push_back(s.record);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    return out;
}

std::optional<SyncRecord> SyncServer::record(const std::string& ns, const std::string& type,
                                             const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->records.find({ns, type, id});
    if (it == state_->records.end()) return std::nullopt;
    return it->second.record;
}

std::uint64_t SyncServer::cursor() const {
    std::lock_guard lock(state_->mutex);
    return state_->seq;
}

void SyncServer::set_clock(std::function<std::uint64_t()> now) {
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(now);
}

void SyncServer::on_pull(std::function<void(const Request&)> hook) {
    std::lock_guard lock(state_->mutex);
    state_->pull_hook = std::move(hook);
}

void SyncServer::on_push(std::function<void(const Request&)> hook) {
    std::lock_guard lock(state_->mutex);
    state_->push_hook = std::move(hook);
}

}  // namespace peers
