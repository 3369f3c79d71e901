// Who speaks on each transcript slot. A slot is one voice: 0 the owner of the
// microphone, 1 to 999 further voices on the microphone, 1000 and above
// voices of the far end (1000 plus the speech service's speaker number).
//
// The speaker map keeps the proposals of every source side by side (the
// user, the meeting window, the microphone, the language model and a
// consensus source) with the people they point to; a slot belongs to the
// person of the first proposal in that order. Both tables are keyed by text
// and iterated in byte order of the key, so slot "1000" comes before "999".
//
// Beside the map: the settling of the speech service's speaker numbers into
// slots and labels, time spans of slots, the speaker rows the front end
// shows, and the carry-over of names from old slots to new ones after a
// meeting was transcribed again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace record_list {
template <class T>
class Codec;
}

namespace notes::speakers {

enum class Origin { self, dom, user, roster, consensus };

// "self", "dom", "user", "roster", "consensus".
std::string_view origin_name(Origin origin);

struct Person {
    std::string name;
    Origin origin = Origin::user;
    std::optional<std::string> platform;
    bool operator==(const Person&) const = default;
};

// One optional person id per source, in precedence order.
struct Assignment {
    std::optional<std::string> user;
    std::optional<std::string> dom;
    std::optional<std::string> mic;
    std::optional<std::string> llm;
    std::optional<std::string> consensus;
    bool operator==(const Assignment&) const = default;
};

// The sources that programs record; the user's proposal is set only through
// apply_user_assignment.
enum class Signal { Dom, Mic, Llm, Consensus };

struct SpeakerMap {
    std::map<std::string, Person> people;
    std::map<std::string, Assignment> assignments;  // slot in decimal -> proposals

    // Adds the person when the id is not there yet; an existing person stays
    // as it is.
    void ensure_person(const std::string& id, const std::string& name, Origin origin,
                       std::optional<std::string> platform);
    // Sets the source's proposal for the slot, creating the slot's entry.
    void record_signal(std::uint32_t slot, Signal source, const std::string& person_id);
    // With both an id and a name: creates the person when absent (origin
    // user) and sets its name, trimmed. Then sets the slot's user proposal to
    // the id, or removes it when no id is given.
    void apply_user_assignment(std::uint32_t slot, const std::optional<std::string>& person_id,
                               const std::optional<std::string>& name);
    // The id of the slot's first proposal when that person exists; nothing
    // otherwise (a proposal naming an unknown person leaves the slot
    // unresolved, later sources are not asked).
    const std::string* resolve(std::uint32_t slot) const;

    bool operator==(const SpeakerMap&) const = default;
};

const record_list::Codec<Person>& record_codec(const Person*);
const record_list::Codec<Assignment>& record_codec(const Assignment*);
const record_list::Codec<SpeakerMap>& record_codec(const SpeakerMap*);

// ---- Slots and labels.

// The label state of one settling run (one stop, one analysis): the owner's
// speaker number, the label numbers given per channel and the last one.
struct FinalNaming {
    std::optional<std::uint32_t> owner;
    std::map<std::uint32_t, std::uint32_t> far;
    std::map<std::uint32_t, std::uint32_t> mic;
    std::uint32_t last = 0;

    // "You" for the owner's voice on the microphone, else "Speaker N",
    // numbered by first appearance over both channels ("Them" is the far end).
    std::string label(std::string_view channel, std::uint32_t speaker);
    // The settled slot of a piece of the channel: 1000 + number for "Them";
    // on the microphone 0 for the owner (the first number met), else the
    // number itself (a warning line from 900 on).
    std::uint32_t slot(std::string_view channel, std::uint32_t speaker);
};

struct TimeSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint32_t slot = 0;
    bool operator==(const TimeSpan&) const = default;
};

// (slot, start in ms) pairs to spans sorted by start (stable): each lasts
// until the next piece of any slot starts, 3,000 ms for the last one and for
// one followed by a piece with the same start.
std::vector<TimeSpan> spans_from(std::vector<std::pair<std::uint32_t, std::uint64_t>> pieces);

// The input of the speaker list: one transcript piece.
struct SegmentRow {
    std::string text;
    std::optional<std::string> label;  // none when the piece has no label
    std::uint32_t slot = 0;
};

// One row of the speaker list.
struct SpeakerView {
    std::uint32_t slot = 0;
    std::string label;
    std::string color;
    std::uint32_t ordinal = 0;
    std::optional<std::string> person_id;
    std::vector<std::string> phrases;
    bool locked = false;
    bool is_mic = false;
    bool operator==(const SpeakerView&) const = default;
};

const record_list::Codec<SpeakerView>& record_codec(const SpeakerView*);
// The rows as a compact JSON array.
std::string to_compact(const std::vector<SpeakerView>& rows);

// One row per slot in order of first appearance.
std::vector<SpeakerView> build_speakers(const SpeakerMap& map, const std::vector<SegmentRow>& rows,
                                        std::string_view owner_label);

std::string display_label(const SpeakerMap& map, std::uint32_t slot, std::uint32_t ordinal,
                          std::string_view owner_label, const std::optional<std::string>& first_label, bool sole_mic);

// Up to two texts of the slot, preferring those of 10 to 25 words.
std::vector<std::string> sample_quotes(const std::vector<SegmentRow>& rows, std::uint32_t slot);

// Moves the user and dom proposals of far-end slots that vanished in the new
// transcript to the new far-end slot that overlaps them most; the pairs
// (old slot, new slot) moved, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> carry_names_forward(SpeakerMap& map,
                                                                         const std::vector<TimeSpan>& old_spans,
                                                                         const std::vector<TimeSpan>& new_spans);

}  // namespace notes::speakers
