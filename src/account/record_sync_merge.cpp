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
    if (!doc) return std::unexpected(std::string(config::undecodable_body(doc.error())));
    return decode(*doc);
}
}  // namespace

std::expected<PushResp, std::string> read_push(std::string_view body) {
    try {
        json_util::Cursor c(body);
        if (c.enter_object()) {
            PushResp out;
            while (auto key = c.next_key()) {
                if (*key != "applied") {
                    (void)c.value();
                    continue;
                }
                if (!c.enter_array()) throw json_util::ReadError("applied");  // said below
                while (c.next_element()) out.applied.push_back(read_applied(c.value(), {}));
            }
            c.finish();
            return out;
        }
    } catch (const json_util::ReadError&) {}
    return read_slowly<PushResp>(body, decode_push);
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
            while (auto key = c.next_key()) {
                if (*key == "items") {
                    if (!c.enter_array()) throw json_util::ReadError("items");  // said below
                    while (c.next_element()) {
                        nlohmann::json item = c.value();
                        out.items.push_back(read_item(item, {}));
                    }
                } else if (*key == "cursor") {
                    out.cursor = json_util::as_u64(c.value(), {});
                } else {
                    (void)c.value();
                }
            }
            c.finish();
            return out;
        }
    } catch (const json_util::ReadError&) {}
    return read_slowly<PullResp>(body, [](const nlohmann::json& doc) { return decode_pull(doc); });
}

Acks ack_map(const PushResp& reply) {
    Acks acks;
    for (const auto& a : reply.applied) acks[a.id] = {a.updated_at, a.rev};
    return acks;
}

}  // namespace record_sync
