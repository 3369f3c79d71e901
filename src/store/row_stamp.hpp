// The bookkeeping shared by the record lists the page saves whole (dictionary,
// snippets): every row sent is stamped against the stored one with the same
// id, and stored rows the page no longer sends become tombstones.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace row_stamp {

// `kept` are the rows sent, already checked and cut to size. A row without
// an id gets "<now>-<index>". A row whose content differs from the stored
// one (`same_content(stored, sent)` false), or whose stored row is a
// tombstone, is a new revision at `now` to push; an unchanged row keeps the
// stored stamps; a new row is revision 1 at `now`. Rows are never sent as
// deleted: every stored row missing from `kept` follows as a tombstone (one
// already deleted stays as it was).
template <class Row, class Same>
std::vector<Row> stamp(const std::vector<Row>& stored, std::vector<Row> kept, std::uint64_t now, Same same_content) {
    std::unordered_map<std::string, const Row*> by_id;
    for (const auto& s : stored) by_id[s.id] = &s;  // a later duplicate is the one found

    std::vector<Row> out;
    std::unordered_set<std::string> seen;
    for (auto& in : kept) {
        if (in.id.empty()) in.id = std::to_string(now) + "-" + std::to_string(out.size());
        seen.insert(in.id);
        auto it = by_id.find(in.id);
        if (it != by_id.end()) {
            const Row& s = *it->second;
            bool changed = s.deleted || !same_content(s, in);
            if (changed) {
                in.ts = in.ts != 0 ? in.ts : s.ts != 0 ? s.ts : now;
                in.updated_at = now;
                in.rev = s.rev + 1;
                in.dirty = true;
            } else {
                in.ts = in.ts != 0 ? in.ts : s.ts;
                in.updated_at = s.updated_at;
                in.rev = s.rev;
                in.dirty = s.dirty;
            }
        } else {
            in.ts = in.ts != 0 ? in.ts : now;
            in.updated_at = now;
            in.rev = 1;
            in.dirty = true;
        }
        in.deleted = false;
        out.push_back(std::move(in));
    }
    for (const auto& s : stored) {
        if (seen.count(s.id)) continue;
        Row t = s;
        if (!t.deleted) {
            t.deleted = true;
            t.dirty = true;
            t.updated_at = now;
            t.rev = s.rev + 1;
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace row_stamp
