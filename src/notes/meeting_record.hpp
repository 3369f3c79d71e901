// The records of the meeting library: a meeting with its transcript pieces,
// summary and speaker map, and the light list entry the front end shows.
// Every meeting of a profile lives in "meetings.json" (a JSON array of
// meetings, pretty, keys in field order); the same records, compact, are the
// replies of the front end's commands.
//
// Reading is strict about what is there (a required key missing, a key given
// twice, a value of the wrong type or out of its field's range make the
// record unreadable) and lenient about what is not (optional keys take their
// defaults, unknown keys are skipped and lost on the next write).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "notes/speakers.hpp"

namespace record_list {
template <class T>
class Codec;
template <class T>
class Kind;
}  // namespace record_list

namespace notes {

namespace analyze {

struct ActionItem {
    std::string task;   // required
    std::string owner;  // empty when nobody took it on
    bool operator==(const ActionItem&) const = default;
};

// Texts may hold speaker tokens "<@speaker:N>" for transcript slot N.
struct Summary {
    std::string title;     // required
    std::string overview;  // required
    std::vector<std::string> key_points;
    std::vector<std::string> decisions;
    std::vector<ActionItem> action_items;
    std::vector<std::string> participants;
    bool operator==(const Summary&) const = default;
};

// Both read an object, or an array of the values in field order.
const record_list::Codec<ActionItem>& record_codec(const ActionItem*);
const record_list::Codec<Summary>& record_codec(const Summary*);

// The summary from a JSON value (a file, a service reply or the model's
// answer); the error is the reader's text ("missing field `overview`").
std::expected<Summary, std::string> summary_from_value(const nlohmann::json& value);
// {"title","overview","key_points","decisions","action_items","participants"}.
nlohmann::ordered_json to_value(const Summary& summary);

}  // namespace analyze

// One transcript piece.
struct Segment {
    std::uint64_t at_ms = 0;  // start, from the start of recording
    std::string text;
    std::string language;     // as the speech service reported it (may be empty)
    std::uint32_t slot = 0;   // speaker slot (see speakers.hpp)
    std::uint32_t voice = 0;  // the speech service's speaker number in its channel
    std::string speaker;      // the slot's display label when the piece was made or settled
    bool operator==(const Segment&) const = default;
};

struct Meeting {
    std::string id;  // "{unix seconds}-{4 lower-case hex digits}"; never changes
    std::string title;
    std::uint64_t started_at = 0;  // seconds
    std::string language;
    std::vector<Segment> segments;
    std::uint64_t duration_ms = 0;
    std::optional<analyze::Summary> summary;
    speakers::SpeakerMap speaker_map;
    std::vector<std::string> participants;
    std::uint64_t updated_at = 0;  // milliseconds
    std::uint64_t rev = 0;         // the meeting-notes service's revision
    bool deleted = false;          // a tombstone, kept so the deletion can be synced
    bool dirty = false;            // changed here since the last push; written only when true
    bool operator==(const Meeting&) const = default;
};

// One entry of the library list; never stored.
struct MeetingIndex {
    std::string id;
    std::string title;
    std::uint64_t started_at = 0;
    std::string language;
    std::uint64_t duration_ms = 0;
    std::optional<analyze::Summary> summary;
    std::uint64_t segment_count = 0;
    bool pending = false;  // not yet pushed
    bool operator==(const MeetingIndex&) const = default;
};

MeetingIndex index_of(const Meeting& meeting);

const record_list::Codec<Segment>& record_codec(const Segment*);
const record_list::Codec<MeetingIndex>& record_codec(const MeetingIndex*);
// The library file's kind: "meetings.json", label "meetings".
const record_list::Kind<Meeting>& record_kind(const Meeting* = nullptr);

// Compact JSON texts of the command replies and event payloads.
std::string to_compact(const Meeting& meeting);
std::string to_compact(const std::vector<Meeting>& meetings);  // tombstones included
std::string to_compact(const std::vector<MeetingIndex>& entries);
// The pretty text of a whole library file.
std::string to_pretty(const std::vector<Meeting>& meetings);
// A meeting from its JSON value, read as the library file reads it.
std::expected<Meeting, std::string> meeting_from_value(const nlohmann::json& value);

// A piece as an untyped JSON value with its six keys (event payloads, the
// upload to the meeting-notes service), and read back strictly.
nlohmann::json to_value(const Segment& segment);
std::expected<Segment, std::string> segment_from_value(const nlohmann::json& value);

}  // namespace notes
