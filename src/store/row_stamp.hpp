// The bookkeeping shared by the record lists the page saves whole (dictionary,
// snippets): every row sent is stamped against the stored one with the same
// id, and stored rows the page no longer sends become tombstones.
//
// A page that also sends `base`, the rows as it last loaded them, gets a
// three-way merge instead: only what the user changed since that load is
// written, so rows learned, harvested or pulled by sync in the meantime
// survive the save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace row_stamp {

// The fields the page edits, as member pointers: compared to tell an edit,
// and taken one by one from the page in a three-way merge.
template <auto... Member>
struct Edited {
    template <class Row>
    static bool same(const Row& a, const Row& b) {
        return ((a.*Member == b.*Member) && ...);
    }
    // Every field the page changed since `base` takes the page's value.
    template <class Row>
    static void take_changed(Row& into, const Row& base, const Row& sent) {
        (((sent.*Member != base.*Member) ? void(into.*Member = sent.*Member) : void()), ...);
    }
};

// Marks `row` as a local change at `now` on top of revision `rev`.
template <class Row>
void mark_changed(Row& row, std::uint64_t rev, std::uint64_t now) {
    row.updated_at = now;
    row.rev = rev + 1;
    row.dirty = true;
}

// Stamps `row` as a new row from the page: revision 1 at `now`, created now
// unless it says when.
template <class Row>
void mark_new(Row& row, std::uint64_t now) {
    row.ts = row.ts != 0 ? row.ts : now;
    row.updated_at = now;
    row.rev = 1;
    row.dirty = true;
}

template <class Row>
std::unordered_map<std::string, const Row*> index_by_id(const std::vector<Row>& rows) {
    std::unordered_map<std::string, const Row*> by_id;
    for (const auto& r : rows) by_id[r.id] = &r;  // a later duplicate is the one found
    return by_id;
}

// `kept` are the rows sent, already checked and cut to size. A row without
// an id gets "<now>-<index>". A row whose content differs from the stored
// one (`same_content(stored, sent)` false), or whose stored row is a
// tombstone, is a new revision at `now` to push; an unchanged row keeps the
// stored stamps; a new row is revision 1 at `now`. Rows are never sent as
// deleted: every stored row missing from `kept` follows as a tombstone (one
// already deleted stays as it was).
template <class Row, class Same>
std::vector<Row> stamp(const std::vector<Row>& stored, std::vector<Row> kept, std::uint64_t now, Same same_content) {
    const auto by_id = index_by_id(stored);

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
                mark_changed(in, s.rev, now);
            } else {
                in.ts = in.ts != 0 ? in.ts : s.ts;
                in.updated_at = s.updated_at;
                in.rev = s.rev;
                in.dirty = s.dirty;
            }
        } else {
            mark_new(in, now);
        }
        in.deleted = false;
        out.push_back(std::move(in));
    }
    for (const auto& s : stored) {
        if (seen.count(s.id)) continue;
        Row t = s;
        if (!t.deleted) {
            t.deleted = true;
            mark_changed(t, s.rev, now);
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The three-way merge of `kept` (the rows sent, checked and cut to size) into
// `stored`, given `base`, the rows as the page loaded them:
// - a row both loaded and sent starts from the stored row (every field the
//   page does not edit, and `ts`, stay as stored) and takes each edited field
//   the page changed since `base`; it is a new revision only when that makes
//   it differ from the stored row. A row deleted in the store meanwhile stays
//   deleted unless the page changed it, which brings it back;
// - a row sent but not loaded is a new row from the page and is stamped as
//   `stamp` does; one loaded but gone from the store is written only when
//   the page changed it;
// - a stored row loaded but not sent was deleted by the user: a tombstone;
// - a stored row the page never loaded stays exactly as stored.
// The output holds the sent rows in the page's order, then the remaining
// stored rows in stored order.
template <class Fields, class Row>
std::vector<Row> merge(const std::vector<Row>& stored, const std::vector<Row>& base, std::vector<Row> kept,
                       std::uint64_t now) {
    const auto by_id = index_by_id(stored);
    const auto base_by_id = index_by_id(base);

    std::vector<Row> out;
    std::unordered_set<std::string> seen;
    for (auto& in : kept) {
        if (in.id.empty()) in.id = std::to_string(now) + "-" + std::to_string(out.size());
        seen.insert(in.id);
        auto s = by_id.find(in.id);
        auto b = base_by_id.find(in.id);
        if (b == base_by_id.end()) {
            // Not loaded by the page: a row it added. The two-way rules apply.
            auto one = stamp(s == by_id.end() ? std::vector<Row>{} : std::vector<Row>{*s->second},
                             std::vector<Row>{std::move(in)}, now, Fields::template same<Row>);
            out.push_back(std::move(one.front()));
            continue;
        }
        const bool edited = !Fields::same(*b->second, in);
        if (s == by_id.end()) {
            if (!edited) continue;  // gone from the store and untouched by the user
            mark_new(in, now);
            in.deleted = false;
            out.push_back(std::move(in));
            continue;
        }
        const Row& current = *s->second;
        Row row = current;
        Fields::take_changed(row, *b->second, in);
        if (row.ts == 0) row.ts = in.ts;
        if (current.deleted ? edited : !Fields::same(row, current)) {
            row.deleted = false;
            if (row.ts == 0) row.ts = now;
            mark_changed(row, current.rev, now);
        }
        out.push_back(std::move(row));
    }
    for (const auto& s : stored) {
        if (seen.count(s.id)) continue;
        Row t = s;
        if (!t.deleted && base_by_id.count(s.id)) {
            t.deleted = true;
            mark_changed(t, s.rev, now);
        }
        out.push_back(std::move(t));
    }
    return out;
}

// `merge` with a base, else `stamp`.
template <class Fields, class Row>
std::vector<Row> reconcile(const std::vector<Row>& stored, const std::optional<std::vector<Row>>& base,
                           std::vector<Row> kept, std::uint64_t now) {
    if (base) return merge<Fields>(stored, *base, std::move(kept), now);
    return stamp(stored, std::move(kept), now, Fields::template same<Row>);
}

}  // namespace row_stamp
