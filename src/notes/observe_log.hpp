// The speaker-observation log: every name the meeting window showed, a short
// id per name, the name it gives the user, and an entry each time the single
// active speaker changed, timed on the microphone's audio clock. At stop its
// entries are laid over the transcript's spans to name the owner and the
// far-end voices, and it is written next to the meeting as NDJSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notes {
struct Meeting;
}

namespace notes::observe {

// One reading of the meeting window; every name normalised.
struct Observation {
    std::vector<std::string> speaking;
    std::vector<std::string> muted;
    std::vector<std::string> participants;  // each once
    std::optional<std::string> self_name;   // the name shown for the user
    bool operator==(const Observation&) const = default;
};

struct Interner {
    std::map<std::string, std::string> ids;  // name -> id, in byte order of the name
    std::string prefix;
    std::uint32_t count = 0;
    // The name's id ("p1", "p2"... in order of first sight).
    std::string intern(const std::string& name);
};

// A change of the active speaker.
struct Reading {
    std::vector<std::string> speaking;  // exactly one id
    std::uint64_t t_ms = 0;             // microphone audio clock
    bool operator==(const Reading&) const = default;
};

// A stretch of the transcript: start and length in milliseconds, and its
// speaker slot (0..999 the microphone, 1000 and up the far end).
struct Span {
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint32_t slot = 0;
};

struct Log {
    std::vector<Reading> readings;
    Interner interner;
    std::optional<std::vector<std::string>> last;
    std::optional<std::string> self_name;
    std::vector<std::string> roster;  // every name seen, first-seen order

    // Takes one reading; true when the active speaker changed.
    bool observe(std::uint64_t t_ms, const Observation& o);
    // The microphone owner's name by overlap with the readings; none without
    // readings or overlap.
    std::optional<std::string> owner_name(const std::vector<Span>& spans) const;
    // One name per far-end slot by overlap, each name to one slot at most;
    // slot ascending.
    std::vector<std::pair<std::uint32_t, std::string>> attribute(const std::vector<Span>& spans) const;
    // The NDJSON text: a meta line, one line per participant, one per reading.
    std::string to_ndjson(std::string_view session_id, std::string_view platform, std::uint32_t segment) const;
};

// Whether `id` has the recorder's form for a meeting id: digits, "-", four
// lower-case hex digits.
bool is_meeting_id(std::string_view id);

// Writes `text` as <data dir>/meetings/<meeting id>/speakers.observations.ndjson,
// creating the directories. A meeting id of another form writes nothing and
// says why on one "[observe] " line; a failed write is reported as
// "[observe] could not write {path}: {error}".
void write_file(const std::filesystem::path& data_dir, std::string_view meeting_id, std::string_view text);

// The recorder's use of the log at stop, on the stopped meeting: the roster
// joins the participants; the user's name (the window's, else the voice on
// the microphone the readings overlap most) names the person "p_self"; each
// far-end slot matched to a name gets the person "p_dom_<slot>" as its
// proposal from the window. With readings or matches, one "[observe] " line
// sums it up and the log is written as the meeting's observation file.
void apply_at_stop(const Log& log, std::string_view platform, Meeting& meeting, const std::filesystem::path& data_dir);

}  // namespace notes::observe
