#include "account/record_sync.hpp"

#include "base/json_util.hpp"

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

Acks ack_map(const PushResp& reply) {
    Acks acks;
    for (const auto& a : reply.applied) acks[a.id] = {a.updated_at, a.rev};
    return acks;
}

}  // namespace record_sync
