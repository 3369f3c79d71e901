#include "peers/sync_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "base/id_index.hpp"
#include "base/json_util.hpp"

namespace peers {

namespace {

using Json = nlohmann::json;
// A record's key: namespace, type and id, each after its length.
void append_number(std::string& out, std::uint64_t n);

void write_key(std::string& k, std::string_view ns, std::string_view type, std::string_view id) {
    k.clear();
    for (std::string_view part : {ns, type, id}) {
        append_number(k, part.size());
        k.push_back(':');
        k += part;
    }
}

// A record, its key and its item of a pull reply, as text: the reply to a
// pull is then the concatenation of the items changed since its cursor.
// The payload's text is kept once, in the item.
struct Stored {
    std::string key;
    SyncRecord record;  // without its payload
    std::string item;
    std::size_t payload_at = 0, payload_size = 0;  // in `item`

    SyncRecord whole() const {
        SyncRecord r = record;
        r.payload = item.substr(payload_at, payload_size);
        return r;
    }
};

// One item of a pull reply, in place of `out`, as the dump of that untyped
// object writes it (keys in byte order); `payload` is the payload's text.
void write_item(Stored& s, std::string_view payload) {
    const SyncRecord& r = s.record;
    std::string& out = s.item;
    out.clear();
    out.reserve(payload.size() + r.id.size() + r.type.size() + 112);
    out += r.deleted ? R"({"deleted":true,"id":)" : R"({"deleted":false,"id":)";
    json_util::append_string(out, r.id);
    out += R"(,"payload":)";
    s.payload_at = out.size();
    s.payload_size = payload.size();
    out += payload;
    out += R"(,"rev":)";
    append_number(out, r.rev);
    out += R"(,"type":)";
    json_util::append_string(out, r.type);
    out += R"(,"updatedAt":)";
    append_number(out, r.updated_at);
    out.push_back('}');
}

void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// One mutation of a push, as the server takes it: a missing or non-text
// namespace is "personal", a missing type empty, a payload its JSON text
// (as it stands in the body, or as written again when the body was read whole).
struct Mutation {
    std::string ns, type, id;
    std::string_view raw = "null";  // in the body
    bool deleted = false;
    std::optional<std::string> dumped;

    std::string_view payload() const { return dumped ? std::string_view(*dumped) : raw; }
};

std::optional<Mutation> mutation_of(const Json& m) {
    if (!m.is_object()) return std::nullopt;
    auto id = m.find("id");
    if (id == m.end() || !id->is_string()) return std::nullopt;
    auto text = [&](const char* key, const char* fallback) {
        auto it = m.find(key);
        return it != m.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    auto del = m.find("deleted");
    auto pl = m.find("payload");
    Mutation out{text("ns", "personal"),
                 text("type", ""),
                 id->get<std::string>(),
                 "null",
                 del != m.end() && del->is_boolean() && del->get<bool>(),
                 {}};
    if (pl != m.end()) out.dumped = pl->dump();
    return out;
}

// One mutation read where it starts: its members that are scalars as they
// stand, its payload as the text it came as. A mutation that is no object
// is read whole and gives nothing.
std::optional<Mutation> read_mutation(json_util::Cursor& c, json_util::Scalar& v) {
    if (!c.enter_object()) {
        (void)c.raw();
        return std::nullopt;
    }
    using Kind = json_util::Scalar::Kind;
    Mutation m{"personal", "", "", "null", false, {}};
    bool has_id = false;
    while (auto key = c.next_key()) {
        if (*key == "payload") {
            m.raw = c.raw();
            continue;
        }
        std::string* text = *key == "id" ? &m.id : *key == "ns" ? &m.ns : *key == "type" ? &m.type : nullptr;
        if (!text && *key != "deleted") {
            (void)c.raw();
            continue;
        }
        if (!c.scalar(v)) {  // an array or object: of no use here
            (void)c.raw();
            v.kind = Kind::null;
        }
        if (!text) {
            m.deleted = v.kind == Kind::boolean && v.boolean;
            continue;
        }
        if (v.kind == Kind::string) *text = std::move(v.text);
        if (text == &m.id) has_id = v.kind == Kind::string;
    }
    if (!has_id) return std::nullopt;
    return m;
}

// The mutations of a push body {"mutations":[…]} (none when absent); nothing
// when the body is not such an object. Read a mutation at a time, so that a
// long push builds no value of the whole body; a body the strict reader
// refuses is read as one value, as it always was.
std::optional<std::vector<Mutation>> read_mutations(std::string_view body) {
    std::vector<Mutation> out;
    try {
        out.reserve(body.size() / 128);  // about the size of a short mutation
        json_util::Cursor c(body);
        json_util::Scalar v;
        if (!c.enter_object()) return std::nullopt;
        while (auto key = c.next_key()) {
            if (*key != "mutations") {
                (void)c.raw();
                continue;
            }
            if (!c.enter_array()) return std::nullopt;
            while (c.next_element())
                if (auto m = read_mutation(c, v)) out.push_back(std::move(*m));
        }
        c.finish();
        return out;
    } catch (const json_util::ReadError&) {}
    out.clear();
    auto doc = Json::parse(body, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    auto found = doc.find("mutations");
    if (found == doc.end()) return out;
    if (!found->is_array()) return std::nullopt;
    for (const auto& m : *found)
        if (auto one = mutation_of(m)) out.push_back(std::move(*one));
    return out;
}

}  // namespace

struct SyncServer::State {
    mutable std::mutex mutex;
    std::deque<Stored> records;             // in the order first changed; never moved
    id_index::IdIndex<std::size_t> by_key;  // positions in `records`, by their key
    // The record changed at each cursor position (position - 1), or nullptr
    // where that record changed again later.
    std::vector<const Stored*> by_seq;
    std::uint64_t seq = 0;
    std::uint64_t last_time = 0;
    std::string key;  // room for the key of the record being changed
    std::function<std::uint64_t()> clock;
    std::function<void(const Request&)> pull_hook;
    std::function<void(const Request&)> push_hook;

    // The record of that key, or nullptr; its key is left in `key`.
    Stored* find(std::string_view ns, std::string_view type, std::string_view id) {
        write_key(key, ns, type, id);
        const std::size_t* at = by_key.find(key);
        return at ? &records[*at] : nullptr;
    }

    // Under the mutex. `checked`: `payload` is JSON text already read as
    // such, kept as it came (otherwise it is read and written again here).
    SyncAck apply(std::string_view ns, std::string_view type, std::string_view id, std::string_view payload,
                  bool deleted, bool checked = false) {
        std::uint64_t t = clock ? clock()
                                : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count());
        if (!clock) t = std::max(t, last_time + 1);
        last_time = std::max(last_time, t);
        Stored* found = find(ns, type, id);
        if (!found) {
            found = &records.emplace_back();
            found->key = key;
            found->record.ns = ns;
            found->record.type = type;
            found->record.id = id;
            by_key.try_emplace(found->key, records.size() - 1);
        }
        Stored& s = *found;
        SyncRecord& r = s.record;
        if (r.seq != 0) by_seq[r.seq - 1] = nullptr;
        r.deleted = deleted;
        r.seq = ++seq;
        r.rev = r.seq;
        r.updated_at = t;
        if (checked)
            write_item(s, payload);
        else
            write_item(s, Json::parse(payload, nullptr, false).dump());
        by_seq.push_back(&s);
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
        auto mutations = read_mutations(req.body);
        if (!mutations) return Reply::json(R"({"error":"bad request"})", 400);
        // {"applied":[{"id":…,"rev":…,"updatedAt":…},…]}, as the dump of that value writes it.
        std::string out;
        std::size_t size = 16;
        for (const auto& m : *mutations) size += m.id.size() + 64;
        out.reserve(size);
        out += R"({"applied":[)";
        bool first = true;
        std::lock_guard lock(st->mutex);
        for (auto& m : *mutations) {
            if (!first) out.push_back(',');
            first = false;
            out += R"({"id":)";
            json_util::append_string(out, m.id);
            SyncAck a = st->apply(m.ns, m.type, m.id, m.payload(), m.deleted, true);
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
        // The changes after `since`, at positions since + 1 on.
        const auto from =
            st->by_seq.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(since, st->by_seq.size()));
        std::size_t size = 64;
        for (auto it = from; it != st->by_seq.end(); ++it)
            if (*it && (*it)->record.ns == ns) size += (*it)->item.size() + 1;
        std::string out;
        out.reserve(size);
        out += R"({"cursor":)";
        append_number(out, std::max(st->seq, since));
        out += R"(,"items":[)";
        bool first = true;
        for (auto it = from; it != st->by_seq.end(); ++it) {
            if (!*it || (*it)->record.ns != ns) continue;
            const Stored& s = **it;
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
    for (const auto& s : state_->records)
        if (s.record.ns == ns) out.push_back(s.whole());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    return out;
}

std::optional<SyncRecord> SyncServer::record(const std::string& ns, const std::string& type,
                                             const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const Stored* s = state_->find(ns, type, id);
    if (!s) return std::nullopt;
    return s->whole();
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
