// The record-sync wire records (push and pull replies) and the two list
// operations a pass applies to them: writing push acknowledgements back and
// merging a whole pull. Included by the sync pass and its tests only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "account/syncable.hpp"

namespace record_sync {

// One acknowledgement of the push reply; all three keys required.
struct Applied {
    std::string id;
    std::uint64_t rev = 0;
    std::uint64_t updated_at = 0;  // "updatedAt"
};

struct PushResp {
    std::vector<Applied> applied;  // missing: empty
};

// One changed record of a pull reply.
struct PulledItem {
    std::string id;                      // required
    std::string type;                    // required
    nlohmann::json payload = nullptr;    // missing: null
    std::uint64_t rev = 0;               // missing: 0
    std::uint64_t updated_at = 0;        // "updatedAt"; missing: 0
    bool deleted = false;                // missing: false
};

struct PullResp {
    std::vector<PulledItem> items;  // missing: empty
    std::uint64_t cursor = 0;       // missing: 0
};

// Decoders of the replies (unknown keys ignored); the error is the reader's text.
std::expected<PushResp, std::string> decode_push(const nlohmann::json& body);
std::expected<PullResp, std::string> decode_pull(const nlohmann::json& body);

// id → (updatedAt, rev); a later acknowledgement of an id replaces an earlier one.
using Acks = std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
Acks ack_map(const PushResp& reply);

// Every record whose id was acknowledged takes the server's update time and
// revision and is clean again.
template <class T>
void apply_pushed(std::vector<T>& list, const Acks& acks) {
    for (auto& r : list) {
        auto it = acks.find(r.id);
        if (it == acks.end()) continue;
        r.updated_at = it->second.first;
        r.rev = it->second.second;
        r.dirty = false;
    }
}

// Merges every item (already of this kind) in reply order; true when any
// changed the list. `replaced` collects the ids that changed.
//
// The same rules as syncable::merge_one item by item (a strictly newer item
// replaces the first record with its id, an unknown id is appended), with
// the records found through an index of the list built once, so that a pull
// costs time in proportion to the list and the reply, not their product.
template <class T>
bool apply_pulled(std::vector<T>& list, const std::vector<PulledItem>& items, bool shared,
                  std::unordered_set<std::string>* replaced = nullptr) {
    if (items.empty()) return false;
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(list.size() + items.size());
    for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].id, i);  // the first of an id wins
    bool changed = false;
    for (const auto& it : items) {
        auto [at, fresh] = index.try_emplace(it.id, list.size());
        if (!fresh && it.updated_at <= list[at->second].updated_at) continue;
        T r = syncable::Syncable<T>::from_server(it.id, it.payload, it.updated_at, it.rev, it.deleted);
        if constexpr (syncable::Syncable<T>::HAS_SHARED) r.shared = shared;
        if (fresh)
            list.push_back(std::move(r));
        else
            list[at->second] = std::move(r);
        if (replaced) replaced->insert(it.id);
        changed = true;
    }
    return changed;
}

}  // namespace record_sync
