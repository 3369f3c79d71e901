#include "account/record_sync.hpp"

#include "base/json_util.hpp"
#include "store/config.hpp"

namespace record_sync {

namespace {

Applied read_applied(const nlohmann::json& v, const json_util::Where& w) {
    json_util::ObjectReader r(v, "struct Applied", w);
    Applied a;
    a.id = r.req_str("id");
    a.rev = r.req_u64("rev");
    a.updated_at = r.req_u64("updatedAt");
    return a;
}

// The payload is moved out of `v`.
PulledItem read_item(nlohmann::json& v, const json_util::Where& w) {
    json_util::ObjectReader r(v, "struct PulledItem", w);
    PulledItem p;
    p.id = r.req_str("id");
    p.type = r.req_str("type");
    if (auto pl = v.find("payload"); pl != v.end()) p.payload = std::move(*pl);
    p.rev = r.u64("rev").value_or(0);
    p.updated_at = r.u64("updatedAt").value_or(0);
    p.deleted = r.boolean("deleted").value_or(false);
    return p;
}

}  // namespace

std::expected<PushResp, std::string> decode_push(const nlohmann::json& body) {
    return json_util::read([&] {
        json_util::ObjectReader r(body, "struct PushResp");
        PushResp out;
        if (const auto* list = r.get("applied")) {
            json_util::require_array(*list, "a sequence", r.where("applied"));
            for (std::size_t i = 0; i < list->size(); ++i)
                out.applied.push_back(read_applied((*list)[i], r.where("applied").child(i)));
        }
        return out;
    });
}

std::expected<PullResp, std::string> decode_pull(nlohmann::json body) {
    return json_util::read([&] {
        json_util::ObjectReader r(body, "struct PullResp");
        PullResp out;
        if (auto list = body.find("items"); list != body.end()) {
            json_util::require_array(*list, "a sequence", r.where("items"));
            out.items.reserve(list->size());
            for (std::size_t i = 0; i < list->size(); ++i)
                out.items.push_back(read_item((*list)[i], r.where("items").child(i)));
        }
        out.cursor = r.u64("cursor").value_or(0);
        return out;
    });
}

namespace {
// A reply's body that the reading a piece at a time refused: read again as
// one value, for the error that says why.
template <class Reply>
std::expected<Reply, std::string> read_slowly(std::string_view body,
                                              std::expected<Reply, std::string> (*decode)(const nlohmann::json&)) {
    auto doc = json_util::parse_strict(body);
    if (!doc) return std::unexpected(config::undecodable_body(doc.error()).text);
    return decode(*doc);
}

// Refused by the readers below, which read a reply a piece at a time; the
// reply is then read again whole, for the error that says why.
const json_util::ReadError REFUSED("refused");

// The next value, which must be a scalar of `kind`.
void take_scalar(json_util::Cursor& c, json_util::Scalar& v, json_util::Scalar::Kind kind) {
    if (!c.scalar(v) || v.kind != kind) throw REFUSED;
}

// One acknowledgement read where it starts, as read_applied reads it.
Applied take_applied(json_util::Cursor& c, json_util::Scalar& v) {
    using Kind = json_util::Scalar::Kind;
    if (!c.enter_object()) throw REFUSED;
    Applied a;
    bool id = false, rev = false, updated = false;
    while (auto key = c.next_key()) {
        if (*key == "id") {
            take_scalar(c, v, Kind::string);
            a.id = std::move(v.text);
            id = true;
        } else if (*key == "rev" || *key == "updatedAt") {
            take_scalar(c, v, Kind::unsigned_integer);
            (*key == "rev" ? a.rev : a.updated_at) = v.u;
            (*key == "rev" ? rev : updated) = true;
        } else {
            (void)c.raw();
        }
    }
    if (!id || !rev || !updated) throw REFUSED;
    return a;
}

// One item read where it starts, its payload kept as text, or REFUSED
// where read_item would not read it so.
PulledItem take_item(json_util::Cursor& c, json_util::Scalar& v) {
    using Kind = json_util::Scalar::Kind;
    if (!c.enter_object()) throw REFUSED;
    PulledItem p;
    bool id = false, type = false;
    while (auto key = c.next_key()) {
        if (*key == "id" || *key == "type") {
            take_scalar(c, v, Kind::string);
            (*key == "id" ? p.id : p.type) = std::move(v.text);
            (*key == "id" ? id : type) = true;
        } else if (*key == "payload") {
            p.payload_text = c.raw();
        } else if (*key == "rev" || *key == "updatedAt") {
            take_scalar(c, v, Kind::unsigned_integer);
            (*key == "rev" ? p.rev : p.updated_at) = v.u;
        } else if (*key == "deleted") {
            take_scalar(c, v, Kind::boolean);
            p.deleted = v.boolean;
        } else {
            (void)c.raw();
        }
    }
    if (!id || !type) throw REFUSED;
    return p;
}
}  // namespace

std::expected<PushResp, std::string> read_push(std::string_view body) {
    try {
        json_util::Cursor c(body);
        if (c.enter_object()) {
            PushResp out;
            while (auto key = c.next_key()) {
                if (*key != "applied") {
                    (void)c.raw();
                    continue;
                }
                if (!c.enter_array()) throw REFUSED;
                out.applied.reserve(body.size() / 48);  // about the size of one
                json_util::Scalar v;
                while (c.next_element()) out.applied.push_back(take_applied(c, v));
            }
            c.finish();
            return out;
        }
    } catch (const json_util::ReadError&) {}
    return read_slowly<PushResp>(body, decode_push);
}

nlohmann::json payload_of(const PulledItem& item) {
    if (item.payload_text.empty()) return item.payload;
    auto v = json_util::parse_strict(item.payload_text);
    return v ? std::move(*v) : nlohmann::json(nullptr);
}

std::expected<PullResp, std::string> read_pull(std::string_view body) {
    try {
        json_util::Cursor c(body);
        if (c.enter_object()) {
            PullResp out;
            // Room for the items of a reply of this size (an item holds an
            // id, a type and a payload), so that a long reply is not copied
            // again and again as it grows.
            out.items.reserve(body.size() / 128);
            json_util::Scalar v;
            while (auto key = c.next_key()) {
                if (*key == "items") {
                    if (!c.enter_array()) throw REFUSED;
                    while (c.next_element()) out.items.push_back(take_item(c, v));
                } else if (*key == "cursor") {
                    out.cursor = json_util::as_u64(c.value(), {});
                } else {
                    (void)c.raw();
                }
            }
            c.finish();
            return out;
        }
    } catch (const json_util::ReadError&) {}
    return read_slowly<PullResp>(body, [](const nlohmann::json& doc) { return decode_pull(doc); });
}

Acks ack_map(const PushResp& reply) {
    Acks acks(reply.applied.size());
    for (const auto& a : reply.applied) *acks.try_emplace(a.id).first = {a.updated_at, a.rev};
    return acks;
}

}  // namespace record_sync
