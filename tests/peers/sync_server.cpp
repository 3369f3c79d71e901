#include "peers/sync_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

namespace peers {

struct SyncServer::State {
    mutable std::mutex mutex;
    std::map<std::tuple<std::string, std::string, std::string>, SyncRecord> records;
    std::uint64_t seq = 0;
    std::uint64_t last_time = 0;
    std::function<std::uint64_t()> clock;
    std::function<void(const Request&)> pull_hook;
    std::function<void(const Request&)> push_hook;

    // Under the mutex.
    SyncAck apply(const std::string& ns, const std::string& type, const std::string& id, std::string payload,
                  bool deleted) {
        std::uint64_t t = clock ? clock()
                                : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count());
        if (!clock) t = std::max(t, last_time + 1);
        last_time = std::max(last_time, t);
        auto& r = records[{ns, type, id}];
        r.ns = ns;
        r.type = type;
        r.id = id;
        r.payload = std::move(payload);
        r.deleted = deleted;
        r.seq = ++seq;
        r.rev = r.seq;
        r.updated_at = t;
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
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) return Reply::json(R"({"error":"bad request"})", 400);
        nlohmann::json applied = nlohmann::json::array();
        nlohmann::json mutations = body.value("mutations", nlohmann::json::array());
        if (!mutations.is_array()) return Reply::json(R"({"error":"bad request"})", 400);
        auto text = [](const nlohmann::json& m, const char* key, const char* fallback) {
            auto it = m.find(key);
            return it != m.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
        };
        std::lock_guard lock(st->mutex);
        for (const auto& m : mutations) {
            if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
            bool deleted = m.contains("deleted") && m["deleted"].is_boolean() && m["deleted"].get<bool>();
            std::string payload = m.contains("payload") ? m["payload"].dump() : "null";
            SyncAck a = st->apply(text(m, "ns", "personal"), text(m, "type", ""), m["id"], payload, deleted);
            applied.push_back({{"id", m["id"]}, {"rev", a.rev}, {"updatedAt", a.updated_at}});
        }
        return Reply::json(nlohmann::json{{"applied", applied}}.dump());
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
        std::vector<const SyncRecord*> changed;
        for (const auto& [k, r] : st->records)
            if (r.ns == ns && r.seq > since) changed.push_back(&r);
        std::sort(changed.begin(), changed.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
        nlohmann::json items = nlohmann::json::array();
        for (const auto* r : changed)
            items.push_back({{"id", r->id},
                             {"type", r->type},
                             {"payload", nlohmann::json::parse(r->payload, nullptr, false)},
                             {"rev", r->rev},
                             {"updatedAt", r->updated_at},
                             {"deleted", r->deleted}});
        return Reply::json(nlohmann::json{{"items", items}, {"cursor", std::max(st->seq, since)}}.dump());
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
    for (const auto& [k, r] : state_->records)
        if (r.ns == ns) out.push_back(r);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    return out;
}

std::optional<SyncRecord> SyncServer::record(const std::string& ns, const std::string& type,
                                             const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->records.find({ns, type, id});
    if (it == state_->records.end()) return std::nullopt;
    return it->second;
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
