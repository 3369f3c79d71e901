// Meeting sync with the meeting-notes service: one run pushes every dirty
// meeting of the library (tombstones as deletions), then pulls what changed
// since the stored cursor and merges it. On only when CORVOLIN_NOTES_BASE is
// set, a valid session exists and the profile is not the signed-out one.
//
// Runs happen on one worker thread at a time; kicks during a run cause one
// more run. `updated_at` decides every conflict: a push acknowledgement never
// clears a record changed again meanwhile, and a pulled entry never replaces
// a record that is as new or newer. No lock is held across a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hook.hpp"
#include "notes/meeting_record.hpp"

namespace framework {
class App;
}
namespace record_list {
template <class T>
class Codec;
}

namespace notes::cloud {

// A worker thread is running / a run was asked for while it ran.
inline std::atomic<bool> IN_FLIGHT{false};
inline std::atomic<bool> PENDING{false};

// Asks for a run and returns at once.
void kick(framework::App& app);
// The worker's body: runs `sync` until no run is pending, then clears
// IN_FLIGHT (and takes up a kick that landed just then).
void worker(framework::App& app);
// The worker's end: clears IN_FLIGHT; true when a kick landed meanwhile and
// the worker took the flag back for one more round.
bool end_run();
// One run on the calling thread: the number of library records the pull
// changed, or the run's error text.
std::expected<std::size_t, std::string> sync(framework::App& app);

// Clears the record's dirty flag after a push; with the service's stamp
// (updatedAt, rev) only when the record is no newer than it, taking the stamp.
void clear_dirty(framework::App& app, const std::string& id,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> stamp);
// Writes "notes-cursor.json" ({"cursor": n}); failures are ignored.
void save_cursor(framework::App& app, std::uint64_t cursor);
// The stored cursor; 0 when missing or unreadable.
std::uint64_t load_cursor(framework::App& app);

// Starts the worker thread: by default a task thread of the application;
// tests install their own. False when no thread could be started.
inline hook::Hook<bool(framework::App&, std::function<void(framework::App&)>)> START_WORKER;

// ---- The service's replies.

// One entry of the list reply.
struct NoteMeta {
    std::string meeting_id;  // "meetingId", required
    std::string title;
    std::uint64_t started_at = 0;  // "startedAt"
    std::uint64_t duration_ms = 0;
    std::string language;
    std::optional<analyze::Summary> summary;
    std::uint64_t segment_count = 0;
    std::uint64_t updated_at = 0;
    std::uint64_t rev = 0;
    bool deleted = false;
};
struct ListResp {
    std::vector<NoteMeta> notes;
    std::uint64_t cursor = 0;
};
struct BodyResp {
    std::vector<Segment> segments;
};
struct PutResp {
    std::uint64_t updated_at = 0;
    std::uint64_t rev = 0;
};

const record_list::Codec<NoteMeta>& record_codec(const NoteMeta*);
const record_list::Codec<ListResp>& record_codec(const ListResp*);
const record_list::Codec<BodyResp>& record_codec(const BodyResp*);
const record_list::Codec<PutResp>& record_codec(const PutResp*);

// Strict readers of a reply's text: numbers must be integers from 0 up;
// unknown keys are skipped, absent ones take their defaults.
std::expected<ListResp, std::string> read_list(std::string_view body);
std::expected<BodyResp, std::string> read_body(std::string_view body);
std::expected<PutResp, std::string> read_put(std::string_view body);

// The request bodies (keys in byte order).
std::string put_body(const Meeting& meeting);
std::string delete_body(const Meeting& meeting);

}  // namespace notes::cloud
