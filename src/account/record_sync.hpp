// Record sync with the account service: one pass pushes the dirty records of
// every registered kind (dictionary rows, snippets, history entries) and
// pulls what changed since the stored cursors, in the personal namespace
// (cloud storage mode only, per kind as the switches allow) and in the
// current team's namespace (shared rows, whatever the mode). Requests run
// without a lock; the merge with edits saved meanwhile, the saves and the
// cursor file are done under store::STORE_LOCK.
//
// Scheduling: passes run on one worker thread at a time; a request during a
// pass causes exactly one more pass. A periodic timer asks every 20 s, 45 s
// after three wake-ups in a row found no dirty record, 120 s after ten.
//
// (The namespace is `record_sync` because the C library already owns the
// global name `sync`.)
#pragma once

#include <nlohmann/json.hpp>

#include <functional>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "account/syncable.hpp"
#include "base/id_index.hpp"
#include "base/json_util.hpp"

namespace framework {
class App;
}
namespace clk {
class Interrupt;
}

namespace record_sync {

// Whether a worker thread exists, and whether a pass was asked for while it ran.
struct SyncState {
    std::mutex mutex;
    bool running = false;
    bool pending = false;
};
inline SyncState SYNC_STATE;

// The outcome of the last pass (null until one was recorded):
// {"at","dictChanged","ok":true,"personalCloud","pushed","snipChanged","team"}
// or {"at","error","ok":false}.
nlohmann::json last_sync();
void record_sync(const nlohmann::json& outcome);

// The error of a pass during which the signed-in identity changed; such a
// pass writes nothing.
inline constexpr std::string_view IDENTITY_CHANGED = "identity changed during sync";

// One pass on the calling thread.
std::expected<void, std::string> run(framework::App& app);

// Asks for a pass and returns at once: nothing without a valid session; a
// pass already running is followed by one more.
void kick(framework::App& app);

// Whether any record of the registered kinds' files is dirty (tombstones
// included, whatever the settings say), in the kinds' order.
bool has_dirty(framework::App& app);

// The periodic timer's sleeps: 20 s while idle < 3, 45 s while < 10, then 120 s.
std::chrono::seconds timer_interval(std::uint32_t idle);
// The timer's body: sleep, kick, look for dirty records; for ever, or until
// `stop` fires.
void timer(framework::App& app, clk::Interrupt* stop = nullptr);
// The same loop for a thread that may outlive the application: `with_app`
// runs its argument while the application lives and answers false once it
// has gone, which ends the loop.
void timer_with(const std::function<bool(const std::function<void(framework::App&)>&)>& with_app,
                clk::Interrupt* stop = nullptr);
// Starts the timer once per process on a thread of its own.
void start_timer(framework::App& app);

// "sync-cursor.json" in the current profile directory; nothing without one.
std::optional<std::filesystem::path> cursor_path(framework::App& app);
// Sets `key` to `value` when `cursors` is an object; otherwise nothing.
void set_cursor(nlohmann::json& cursors, const std::string& key, std::uint64_t value);


// Connects the stores that ask for passes after their changes
// (collection::CHANGED). The kinds a pass carries are added with add_kind
// (record_sync_kinds.hpp).
void install();


// ---- The wire records and the list operations of a pass (record_sync_merge.cpp).
// The wire records (push and pull replies) and the two list
// operations a pass applies to them: writing push acknowledgements back and
// merging a whole pull. Included by the sync pass and its tests only.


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
    std::string id;                    // required
    std::string type;                  // required
    nlohmann::json payload = nullptr;  // missing: null
    // Where read_pull read the item: the payload's text in the reply it was
    // given (`payload` then stays null), read only when the item is applied.
    // A view of that reply, which must outlive the item.
    std::string_view payload_text;
    std::uint64_t rev = 0;         // missing: 0
    std::uint64_t updated_at = 0;  // "updatedAt"; missing: 0
    bool deleted = false;          // missing: false
};

struct PullResp {
    std::vector<PulledItem> items;  // missing: empty
    std::uint64_t cursor = 0;       // missing: 0
};

// Decoders of the replies (unknown keys ignored); the error is the reader's text.
// The pull decoder takes its reply over, so that the payloads are not copied.
std::expected<PushResp, std::string> decode_push(const nlohmann::json& body);
std::expected<PullResp, std::string> decode_pull(nlohmann::json body);
// A pull reply's body as it came, read an item at a time rather than as one
// value of the whole reply; each item's payload is kept as its text in
// `body` (see PulledItem::payload_text). The error is that of the body's decoding
// ("error decoding response body: …") or else decode_pull's.
std::expected<PullResp, std::string> read_pull(std::string_view body);
// The same for a push reply, with decode_push's errors.
std::expected<PushResp, std::string> read_push(std::string_view body);

// The payload of an item, read from its text where it has one.
nlohmann::json payload_of(const PulledItem& item);

// The record of a pulled item, as from_server makes it of payload_of(item):
// read straight from the payload's text where the kind can.
// `c` is a cursor to read it with, kept from item to item.
template <class T>
T pulled_record(const PulledItem& it, json_util::Cursor& c) {
    const auto& kind = record_list::kind_of<T>();
    if (!it.payload_text.empty()) {
        try {
            c.restart(it.payload_text);
            if (c.enter_object()) {
                T r = kind.from_server(it.id, nullptr, it.updated_at, it.rev, it.deleted);  // no payload yet
                json_util::Scalar v;
                bool whole = true;
                while (auto key = c.next_key()) {
                    const bool scalar = c.scalar(v);
                    if (!scalar) (void)c.raw();
                    if (!kind.take_payload_field(r, *key, scalar ? &v : nullptr)) {
                        whole = false;
                        break;
                    }
                }
                if (whole) {
                    c.finish();
                    return r;
                }
            }
        } catch (const json_util::ReadError&) {}
    }
    return kind.from_server(it.id, payload_of(it), it.updated_at, it.rev, it.deleted);
}

// id → (updatedAt, rev); a later acknowledgement of an id replaces an earlier
// one. The ids are views of the reply's, which must outlive the map.
using Acks = id_index::IdIndex<std::pair<std::uint64_t, std::uint64_t>>;
Acks ack_map(const PushResp& reply);

// Every record whose id was acknowledged takes the server's update time and
// revision and is clean again.
template <class T>
void apply_pushed(std::vector<T>& list, const Acks& acks) {
    for (auto& r : list) {
        const auto* ack = acks.find(r.id);
        if (!ack) continue;
        r.updated_at = ack->first;
        r.rev = ack->second;
        r.dirty = false;
    }
}

// Merges every item (already of this kind) in reply order; true when any
// changed the list. `replaced` collects where in the list the records that
// changed stand (a record changed twice is there twice).
//
// The same rules as syncable::merge_one item by item (a strictly newer item
// replaces the first record with its id, an unknown id is appended), with
// the records found through an index of the list built once, so that a pull
// costs time in proportion to the list and the reply, not their product.
template <class T>
bool apply_pulled(std::vector<T>& list, const std::vector<PulledItem>& items, bool shared,
                  std::vector<std::size_t>* replaced = nullptr) {
    if (items.empty()) return false;
    // The ids of the reply (views of `items`, which stay put) and where each
    // stands in the list: found by one scan of the list, the first of an id
    // winning, then set as items are appended.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Room for every id of the reply, so that the slots stay put and each
    // item keeps its own.
    id_index::IdIndex<std::size_t> at(items.size());
    std::vector<std::size_t*> slot_of;
    slot_of.reserve(items.size());
    for (const auto& it : items) slot_of.push_back(at.try_emplace(it.id, kNone).first);
    std::size_t known = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::size_t* found = at.find(list[i].id);
        if (found && *found == kNone) {
            *found = i;
            ++known;
        }
    }
    // Room for every id still unknown, which is appended below.
    list.reserve(list.size() + at.size() - known);
    if (replaced) replaced->reserve(replaced->size() + items.size());
    bool changed = false;
    json_util::Cursor reader;
    bool T::*const team_flag = record_list::kind_of<T>().team_flag();
    for (std::size_t k = 0; k < items.size(); ++k) {
        const PulledItem& it = items[k];
        std::size_t& slot = *slot_of[k];
        if (slot != kNone && it.updated_at <= list[slot].updated_at) continue;
        T r = pulled_record<T>(it, reader);
        if (team_flag) r.*team_flag = shared;
        if (slot == kNone) {
            slot = list.size();
            list.push_back(std::move(r));
        } else {
            list[slot] = std::move(r);
        }
        if (replaced) replaced->push_back(slot);
        changed = true;
    }
    return changed;
}

}  // namespace record_sync
