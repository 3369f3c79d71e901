// Synchronised records: dictionary rows, snippets and history entries each
// carry an id, an update time, the server's revision, a tombstone flag and a
// dirty flag, and supply a sync payload and a constructor from a pulled item.
// `Syncable<T>` names those per kind; the merge rules below are written once
// for all three.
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

namespace dictionary {
struct DictEntry;
}
namespace snippets {
struct SnippetEntry;
}
namespace history {
struct HistoryEntry;
}

namespace json_util {
struct Scalar;
}

namespace syncable {

using Json = nlohmann::json;

// Specialised for each kind:
//   TYPE          the type tag of its mutations and pulled items
//   HAS_SHARED    whether it has the `shared` flag (team namespaces)
//   append_payload(out, r)
//                 the JSON text sent for a record
//   from_server(id, payload, updated_at, rev, deleted)
//                 a clean record from a pulled item
//   take_payload_field(r, key, v)
//                 one key of a payload read into the record from_server
//                 made without one, as from_server reads it (false: only
//                 from_server can)
//   keep_local(into, from)
//                 copies the fields that never leave the machine
template <class T>
struct Syncable;

template <>
struct Syncable<dictionary::DictEntry> {
    static constexpr std::string_view TYPE = "DICT";
    static constexpr bool HAS_SHARED = true;
    static void append_payload(std::string& out, const dictionary::DictEntry& r);
    static bool take_payload_field(dictionary::DictEntry& r, std::string_view key, json_util::Scalar* v);
    static dictionary::DictEntry from_server(const std::string& id, const Json& payload, std::uint64_t updated_at,
                                             std::uint64_t rev, bool deleted);
    static void keep_local(dictionary::DictEntry& into, const dictionary::DictEntry& from);
};

template <>
struct Syncable<snippets::SnippetEntry> {
    static constexpr std::string_view TYPE = "SNIP";
    static constexpr bool HAS_SHARED = true;
    static void append_payload(std::string& out, const snippets::SnippetEntry& r);
    static bool take_payload_field(snippets::SnippetEntry& r, std::string_view key, json_util::Scalar* v);
    static snippets::SnippetEntry from_server(const std::string& id, const Json& payload, std::uint64_t updated_at,
                                              std::uint64_t rev, bool deleted);
    static void keep_local(snippets::SnippetEntry&, const snippets::SnippetEntry&) {}
};

template <>
struct Syncable<history::HistoryEntry> {
    static constexpr std::string_view TYPE = "HIST";
    static constexpr bool HAS_SHARED = false;
    static void append_payload(std::string& out, const history::HistoryEntry& r);
    static bool take_payload_field(history::HistoryEntry& r, std::string_view key, json_util::Scalar* v);
    static history::HistoryEntry from_server(const std::string& id, const Json& payload, std::uint64_t updated_at,
                                             std::uint64_t rev, bool deleted);
    static void keep_local(history::HistoryEntry&, const history::HistoryEntry&) {}
};

// Applies one pulled item to `list`; true when the list changed. `shared`
// marks a dictionary row or snippet as belonging to the namespace it came
// from (ignored for history). When `replaced` is given, the id of a changed
// record is added to it.
template <class T>
bool merge_one(std::vector<T>& list, const std::string& id, const Json& payload, std::uint64_t updated_at,
               std::uint64_t rev, bool deleted, bool shared, std::unordered_set<std::string>* replaced = nullptr) {
    auto build = [&] {
        T r = Syncable<T>::from_server(id, payload, updated_at, rev, deleted);
        if constexpr (Syncable<T>::HAS_SHARED) r.shared = shared;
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
            if (p != pos.end() && !pulled.count(c.id)) Syncable<T>::keep_local(working[p->second], c);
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
