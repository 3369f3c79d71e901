// The record kinds that record sync carries. Record sync names no record
// type: the program registers each kind as it starts, in the order passes
// push, save and announce them, from the kind's declaration and the few
// things only sync knows of it:
//
//   record_sync::add_kind(dictionary::record_kind(), {.on = &settings::DataPrefs::sync_dictionary,
//                                                     .cursor = "personal:dict",
//                                                     .event = "dictionary:updated",
//                                                     .outcome_key = "dictChanged"});
//
// A pass works on each kind through `KindPass`, made here for the record
// type, so that the pass itself is written once for every kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "account/record_sync.hpp"
#include "account/syncable.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "store/record_list.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

namespace record_sync {

// The mutations of a push, written straight into the request body
// {"mutations":[…]} as the compact writer writes that value: each one an
// untyped object, keys in byte order (deleted, id, ns, payload, type).
struct Mutations {
    std::string body = R"({"mutations":[)";
    std::size_t count = 0;

    template <class T>
    void add(const record_list::Kind<T>& kind, const T& row, std::string_view ns) {
        if (count++ > 0) body.push_back(',');
        body += row.deleted ? R"({"deleted":true,"id":)" : R"({"deleted":false,"id":)";
        json_util::append_string(body, row.id);
        body += R"(,"ns":)";
        json_util::append_string(body, ns);
        body += R"(,"payload":)";
        kind.append_payload(body, row);
        body += R"(,"type":)";
        json_util::append_string(body, kind.about().sync_type);
        body.push_back('}');
    }
    std::string finish() && {
        body += "]}";
        return std::move(body);
    }
};

// One kind's file and working copy during a pass.
class KindPass {
public:
    virtual ~KindPass() = default;
    // Reads the kind's file in the profile directory (nothing without one),
    // every record, tombstones included.
    virtual void load(const std::optional<std::filesystem::path>& dir) = 0;
    virtual std::size_t dirty() const = 0;
    // Adds the mutations of the dirty records, in list order: a record with
    // the kind's team flag set to "org:" + `team` (none while there is no
    // team), any other to "personal" when `personal`. The number added.
    virtual std::size_t push(Mutations& out, bool personal, const std::string& team) = 0;
    // Applies the acknowledgements of the ids this kind pushed in this pass
    // (an id that only another kind pushed is not this kind's).
    virtual void acknowledge(const Acks& acks) = 0;
    // Writes the file text of the list as it stands on a thread of its own,
    // so that the save at the end of the pass, unless a pull changes the
    // list, only has the file to write.
    virtual void write_ahead() = 0;
    // The items of this kind applied; true when the list changed.
    virtual bool pull(const std::vector<PulledItem>& items, bool shared) = 0;
    // Under the store lock: folds in what was saved meanwhile and writes the
    // list (a failed save is one "[sync] <label> save failed: " line).
    virtual void merge_and_save() = 0;
};

// What only sync knows of a kind.
struct KindOptions {
    bool settings::DataPrefs::*on = nullptr;  // the switch of its personal sync
    const char* cursor = nullptr;             // its personal cursor's key in "sync-cursor.json"
    const char* event = nullptr;              // announced when a pull changed the kind
    const char* outcome_key = nullptr;        // whether a pull changed it, in a pass's outcome; none
};

// A kind as a pass sees it.
struct SyncedKind {
    std::string_view type;  // the type tag of its mutations and pulled items
    bool team = false;      // whether its records may travel in a team's namespace
    KindOptions options;
    std::function<std::unique_ptr<KindPass>()> start;
    // Whether a record of the kind's file in a profile directory is dirty.
    std::function<std::filesystem::path(const std::filesystem::path& dir)> file_in;
    std::function<bool(const std::filesystem::path& file)> any_dirty;
};

// Adds a kind after the others; one of the same type tag is replaced in its place.
void add_kind(SyncedKind kind);
// The kinds, in order.
std::vector<std::shared_ptr<const SyncedKind>> kinds();

template <class T>
class KindPassOf final : public KindPass {
public:
    explicit KindPassOf(const record_list::Kind<T>& kind) : kind_(kind) {}
    KindPassOf(const KindPassOf&) = delete;  // the text written ahead reads `working_` in place

    void load(const std::optional<std::filesystem::path>& dir) override {
        if (!dir) return;
        file_ = kind_.file_in(*dir);
        // Read as the store reads every list, keeping the bytes that parsed.
        working_ = kind_.load_all_at(file_, &loaded_);
    }

    std::size_t dirty() const override {
        return static_cast<std::size_t>(
            std::count_if(working_.begin(), working_.end(), [](const T& r) { return r.dirty; }));
    }

    std::size_t push(Mutations& out, bool personal, const std::string& team) override {
        const std::string team_ns = "org:" + team;
        bool T::*const flag = kind_.team_flag();
        for (const auto& r : working_) {
            if (!r.dirty) continue;
            std::string_view ns;
            if (flag && r.*flag) {
                if (team.empty()) continue;
                ns = team_ns;
            } else {
                if (!personal) continue;
                ns = "personal";
            }
            out.add(kind_, r, ns);
            pushed_.push_back(r.id);
        }
        return pushed_.size();
    }

    void acknowledge(const Acks& acks) override {
        if (pushed_.empty()) return;
        Acks mine(pushed_.size());
        for (std::string_view id : pushed_)
            if (const auto* ack = acks.find(id)) *mine.try_emplace(id).first = *ack;
        apply_pushed(working_, mine);
    }

    void write_ahead() override {
        try {
            ahead_ = std::async(std::launch::async, [this] { return kind_.write_list(working_); });
        } catch (const std::system_error&) {}  // no thread to spare: written at the save
    }

    bool pull(const std::vector<PulledItem>& items, bool shared) override {
        settle();
        const bool changed = apply_pulled(working_, items, shared, &pulled_);
        if (changed) text_.reset();
        return changed;
    }

    // A file that still holds the bytes the pass started from had no edits
    // meanwhile, and needs no folding.
    void merge_and_save() override {
        if (file_.empty()) return;
        bool untouched;
        if (loaded_)
            untouched = store::holds(file_, *loaded_).value_or(false);
        else
            untouched = store::read_file(file_).kind == store::FileRead::Kind::missing;
        if (!untouched) {
            settle();
            text_.reset();
            std::vector<T> snapshot;
            if (loaded_) {
                if (auto rows = kind_.parse_list(*loaded_)) snapshot = std::move(*rows);
            }
            std::unordered_set<std::string> pulled;
            for (std::size_t at : pulled_) pulled.insert(working_[at].id);
            syncable::merge_concurrent_edits(working_, kind_.load_all_at(file_), snapshot, pulled);
        }
        settle();
        if (!text_) text_ = kind_.write_list(working_);
        if (auto r = store::atomic_write(file_, *text_); !r)
            diag::err("[sync] " + std::string(kind_.about().label) + " save failed: " + r.error());
    }

private:
    // Before `working_` is read for a change: the text written ahead is in.
    void settle() {
        if (ahead_.valid()) text_ = ahead_.get();
    }

    const record_list::Kind<T>& kind_;
    std::filesystem::path file_;  // empty without a profile directory
    std::vector<T> working_;
    // The bytes the list was read from; nothing when there was no readable list.
    std::optional<std::string> loaded_;
    std::vector<std::string_view> pushed_;  // the ids pushed, views of `working_`'s
    std::vector<std::size_t> pulled_;       // where in `working_` the records pulls changed stand
    // The file text of `working_` as it stands, when known.
    std::optional<std::string> text_;
    std::future<std::string> ahead_;
};

template <class T>
void add_kind(const record_list::Kind<T>& kind, KindOptions options) {
    add_kind(SyncedKind{
        .type = kind.about().sync_type,
        .team = kind.team_flag() != nullptr,
        .options = options,
        .start = [&kind]() -> std::unique_ptr<KindPass> { return std::make_unique<KindPassOf<T>>(kind); },
        .file_in = [&kind](const std::filesystem::path& dir) { return kind.file_in(dir); },
        .any_dirty =
            [&kind](const std::filesystem::path& file) {
                for (const auto& r : kind.load_all_at(file))
                    if (r.dirty) return true;
                return false;
            },
    });
}

}  // namespace record_sync
