// Synchronised records: dictionary rows, snippets and history entries each
// carry an id, an update time, the server's revision, a tombstone flag and a
// dirty flag; each kind's declaration (record_list::Kind) gives its sync
// payload, how a pulled item is read, its local-only fields and its team
// flag. The merge rules below are written once for every kind.
//
// The merge rules:
// - merge_one: a pulled item replaces the local record with the same id only
//   when it is strictly newer (the local record wins ties, dirty or not); an
//   unknown id is appended, tombstones too.
// - merge_concurrent_edits: folds the file as saved by other threads while a
//   pass was on the network into the pass's working copy. A record whose
//   update time is what the pass started from was not touched meanwhile (its
//   local-only fields are still taken from the file). A record edited
//   meanwhile wins over one that the pass changed only by acknowledging its
//   push (the edit stays dirty for the next pass); against a record the pass
//   pulled, the later update time wins and the file wins ties. Records new
//   in the file are appended; records gone from the file stay.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/record_list.hpp"

namespace syncable {

using Json = nlohmann::json;

// Applies one pulled item to `list`; true when the list changed. `shared`
// marks a dictionary row or snippet as belonging to the namespace it came
// from (ignored for a kind without a team flag). When `replaced` is given,
// the id of a changed record is added to it.
template <class T>
bool merge_one(std::vector<T>& list, const std::string& id, const Json& payload, std::uint64_t updated_at,
               std::uint64_t rev, bool deleted, bool shared, std::unordered_set<std::string>* replaced = nullptr) {
    const auto& kind = record_list::kind_of<T>();
    auto build = [&] {
        T r = kind.from_server(id, payload, updated_at, rev, deleted);
        if (auto flag = kind.team_flag()) r.*flag = shared;
        return r;
    };
    for (auto& r : list) {
        if (r.id != id) continue;
        if (updated_at <= r.updated_at) return false;
        r = build();
        if (replaced) replaced->insert(id);
        return true;
    }
    list.push_back(build());
    if (replaced) replaced->insert(id);
    return true;
}

// `working`: the pass's list after acknowledgements and pulls; `current`:
// the file read again under the store lock; `snapshot`: the list as the pass
// loaded it; `pulled`: ids the pass's pulls changed in `working`.
template <class T>
void merge_concurrent_edits(std::vector<T>& working, std::vector<T> current, const std::vector<T>& snapshot,
                            const std::unordered_set<std::string>& pulled = {}) {
    std::unordered_map<std::string, std::uint64_t> snap;
    for (const auto& s : snapshot) snap.emplace(s.id, s.updated_at);
    std::unordered_map<std::string, std::size_t> pos;
    for (std::size_t i = 0; i < working.size(); ++i) pos.emplace(working[i].id, i);

    for (auto& c : current) {
        auto p = pos.find(c.id);
        auto s = snap.find(c.id);
        if (s != snap.end() && s->second == c.updated_at) {
            // Untouched since the pass began: the working version stands,
            // with whatever local-only fields were saved meanwhile.
            if (p != pos.end() && !pulled.count(c.id)) record_list::kind_of<T>().keep_local(working[p->second], c);
            continue;
        }
        if (p != pos.end()) {
            T& w = working[p->second];
            bool pulled_newer = pulled.count(c.id) > 0;
            if (pulled_newer && c.updated_at < w.updated_at) continue;
            w = std::move(c);
            continue;
        }
        pos.emplace(c.id, working.size());
        working.push_back(std::move(c));
    }
}

}  // namespace syncable
