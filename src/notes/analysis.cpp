#include "notes/analysis.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

#include "base/diag.hpp"
#include "base/unicode.hpp"
#include "events/events.hpp"
#include "framework/lifeline.hpp"
#include "notes/analyze.hpp"
#include "notes/diarize.hpp"
#include "notes/library.hpp"
#include "notes/meeting_record.hpp"
#include "notes/speakers.hpp"

namespace notes {
namespace {

using OJson = nlohmann::ordered_json;

// One second of 16-bit mono PCM at 16 kHz: shorter recordings are not sent.
constexpr std::size_t MIN_RECORDING_BYTES = 32000;
// The refined transcript is adopted when it holds at least this share (in
// per cent) of the live transcript's characters.
constexpr std::uint64_t ADOPT_PERCENT = 70;

constexpr std::string_view PARTIAL_MESSAGE =
    "Some of the recording could not be re-processed, so the live transcript was kept.";

void emit_stage(framework::App& app, std::string_view stage, const std::string& id,
                std::optional<std::string> message = std::nullopt) {
    OJson payload = json_stage(stage, id);
    if (message) payload["message"] = *message;
    events::send(app, "notes:analysis", payload);
}

// The speaker label read as an unsigned 32-bit decimal ("+" allowed in
// front); anything else is 0.
std::uint32_t speaker_number(std::string_view label) {
    if (label.starts_with('+')) label.remove_prefix(1);
    if (label.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : label) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(n);
}

std::uint64_t char_count(const std::vector<Segment>& segments) {
    std::uint64_t n = 0;
    for (const Segment& s : segments) n += unicode::code_points(s.text).size();
    return n;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> pieces_of(const std::vector<Segment>& segments) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    out.reserve(segments.size());
    for (const Segment& s : segments) out.emplace_back(s.slot, s.at_ms);
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

// What the naming added to `before`, applied to `map` as it stands now: the
// new people and the changed language-model proposals.
void apply_naming(const speakers::SpeakerMap& before, const speakers::SpeakerMap& after, speakers::SpeakerMap& map) {
    for (const auto& [id, person] : after.people)
        if (!before.people.count(id)) map.ensure_person(id, person.name, person.origin, person.platform);
    for (const auto& [slot_text, assignment] : after.assignments) {
        if (!assignment.llm) continue;
        auto old = before.assignments.find(slot_text);
        if (old != before.assignments.end() && old->second.llm == assignment.llm) continue;
        map.record_signal(static_cast<std::uint32_t>(std::stoul(slot_text)), speakers::Signal::Llm, *assignment.llm);
    }
}

// The speaker rows' labels by slot, as the front end shows them.
std::map<std::uint32_t, std::string> row_labels(const Meeting& meeting) {
    std::vector<speakers::SegmentRow> rows;
    rows.reserve(meeting.segments.size());
    for (const Segment& s : meeting.segments)
        rows.push_back({s.text, s.speaker.empty() ? std::nullopt : std::optional<std::string>(s.speaker), s.slot});
    std::map<std::uint32_t, std::string> names;
    for (const auto& row : speakers::build_speakers(meeting.speaker_map, rows, "You")) names[row.slot] = row.label;
    return names;
}

// Re-transcribes the long enough channels into one list, in channel order.
std::vector<Segment> retranscribe(framework::App& app, const std::string& id, const std::string& key,
                                  const std::vector<std::uint8_t>& you, const std::vector<std::uint8_t>& them,
                                  const std::vector<std::string>& terms, std::vector<std::string>& failures) {
    speakers::FinalNaming naming;
    std::vector<Segment> merged;
    const std::pair<const char*, const std::vector<std::uint8_t>*> channels[] = {{"You", &you}, {"Them", &them}};
    for (const auto& [channel, recording] : channels) {
        if (recording->size() < MIN_RECORDING_BYTES) continue;
        auto pieces = refine::transcribe(key, *recording, terms, refine_progress(app, id, channel));
        if (!pieces) {
            diag::err(std::string("[notes] refining ") + channel + " failed: " + pieces.error());
            failures.push_back(std::string(channel) + ": " + pieces.error());
            continue;
        }
        diag::out(std::string("[notes] refined ") + channel + ": " + std::to_string(pieces->size()) + " segments");
        for (auto& piece : *pieces) {
            const std::uint32_t number = speaker_number(piece.speaker);
            Segment segment;
            segment.slot = naming.slot(channel, number);
            segment.speaker = naming.label(channel, number);
            segment.text = std::move(piece.text);
            segment.language = std::move(piece.language);
            segment.at_ms = piece.start_ms;
            segment.voice = number;
            merged.push_back(std::move(segment));
        }
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Segment& a, const Segment& b) { return a.at_ms < b.at_ms; });
    return merged;
}

// Adopts the merged transcript unless it is short; false when it was set aside.
bool adopt_or_keep(framework::App& app, const std::string& id, const std::vector<Segment>& merged) {
    bool short_transcript = false;
    std::size_t live_count = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> carried;
    bool found = false;
    (void)update(app, id, [&](Meeting& meeting) {
        found = true;
        const std::uint64_t live = char_count(meeting.segments), refined = char_count(merged);
        short_transcript = refined == 0 || (live > 0 && refined * 100 < live * ADOPT_PERCENT);
        live_count = meeting.segments.size();
        carried.clear();
        if (short_transcript) return;
        carried = speakers::carry_names_forward(meeting.speaker_map, speakers::spans_from(pieces_of(meeting.segments)),
                                                speakers::spans_from(pieces_of(merged)));
        meeting.segments = merged;
    });
    if (!found) return true;  // deleted meanwhile: nothing set aside
    if (short_transcript) {
        diag::err("[notes] refined transcript is short (" + std::to_string(merged.size()) + " segments vs " +
                  std::to_string(live_count) + " live) \xE2\x80\x94 keeping the live transcript");
        emit_stage(app, "partial", id, std::string(PARTIAL_MESSAGE));
        return false;
    }
    for (const auto& [from, to] : carried)
        diag::out("[notes] carried the name on slot " + std::to_string(from) + " forward to " + std::to_string(to));
    return true;
}

void name_speakers_stage(framework::App& app, const std::string& id) {
    auto key = api_key();
    if (!key) return;
    auto meeting = get(app, id);
    if (!meeting || meeting->segments.empty()) return;
    std::vector<diarize::Line> lines;
    lines.reserve(meeting->segments.size());
    for (const Segment& s : meeting->segments) lines.push_back({s.text, s.slot});
    OJson naming = json_stage("diarizing", id);
    naming["detail"] = "naming";
    events::send(app, "notes:analysis", naming);

    const speakers::SpeakerMap before = meeting->speaker_map;
    speakers::SpeakerMap named = before;
    auto count = diarize::name_speakers(*key, lines, meeting->participants, named);
    if (!count) {
        diag::err("[notes] speaker naming skipped: " + count.error());
    } else if (*count == 0) {
        diag::out("[notes] no speaker names were evidenced in the transcript");
    } else {
        diag::out("[notes] named " + std::to_string(*count) + " speaker slot(s) from the transcript");
        (void)update(app, id, [&](Meeting& m) { apply_naming(before, named, m.speaker_map); });
        events::send(app, "notes:speakers", OJson{{"meeting", id}});
    }
}

void summary_stage(framework::App& app, const std::string& id, const std::vector<Segment>& merged) {
    auto key = api_key();
    if (!key) {
        diag::err("[notes] no GEMINI_API_KEY \xE2\x80\x94 transcript refined, summary skipped");
        emit_stage(app, "done", id);
        return;
    }
    emit_stage(app, "summarizing", id);
    auto meeting = get(app, id);
    const std::vector<Segment>& transcript = meeting ? meeting->segments : merged;
    std::map<std::uint32_t, std::string> names;
    if (meeting) names = row_labels(*meeting);
    auto summary = analyze::summarize(*key, transcript, names);
    if (!summary) {
        diag::err("[notes] summary failed (transcript kept): " + summary.error());
        emit_stage(app, "error", id, summary.error());
        return;
    }
    diag::out("[notes] summary ready: " + summary->title);
    (void)update(app, id, [&](Meeting& m) {
        m.summary = *summary;
        if (m.title == "Untitled meeting" && !summary->title.empty()) m.title = summary->title;
    });
    events::send(app, "notes:summary", OJson{{"meeting", id}, {"summary", analyze::to_value(*summary)}});
    emit_stage(app, "done", id);
}

}  // namespace

std::expected<std::string, std::string> soniox_key() { return key_from_env("SONIOX_API_KEY"); }

nlohmann::ordered_json json_stage(std::string_view stage, std::string_view meeting_id) {
    return OJson{{"meeting", meeting_id}, {"stage", stage}};
}

refine::Progress refine_progress(framework::App& app, std::string meeting_id, std::string channel) {
    return [&app, id = std::move(meeting_id), channel = std::move(channel)](std::string_view step) {
        OJson payload = json_stage("diarizing", id);
        payload["detail"] = step;
        payload["channel"] = channel;
        events::send(app, "notes:analysis", payload);
    };
}

void run_analysis(framework::App& app, const std::string& meeting_id, const std::vector<std::uint8_t>& you,
                  const std::vector<std::uint8_t>& them, const std::vector<std::string>& terms) {
    if (you.size() < MIN_RECORDING_BYTES && them.size() < MIN_RECORDING_BYTES) {
        emit_stage(app, "skipped", meeting_id);
        return;
    }
    auto key = soniox_key();
    if (!key) {
        emit_stage(app, "error", meeting_id, std::string("No SONIOX_API_KEY configured"));
        return;
    }
    emit_stage(app, "diarizing", meeting_id);

    std::vector<std::string> failures;
    const std::vector<Segment> merged = retranscribe(app, meeting_id, *key, you, them, terms, failures);
    if (merged.empty()) {
        emit_stage(app, "error", meeting_id,
                   failures.empty() ? std::string("Nothing could be transcribed from the recording.") : join(failures));
        return;
    }
    nlohmann::json segments = nlohmann::json::array();
    for (const Segment& s : merged) segments.push_back(to_value(s));
    events::send(app, "notes:diarized",
                 OJson{{"meeting", meeting_id}, {"segments", std::move(segments)}, {"done_ms", merged.back().at_ms}});

    if (adopt_or_keep(app, meeting_id, merged) && !failures.empty())
        diag::err("[notes] refined with partial failures: " + join(failures));

    name_speakers_stage(app, meeting_id);
    summary_stage(app, meeting_id, merged);
}

void analysis_thread(framework::App& app, std::string meeting_id, std::vector<std::uint8_t> you,
                     std::vector<std::uint8_t> them, std::vector<std::string> terms) {
    lifeline::start(app, "analysis",
                    [id = std::move(meeting_id), you = std::move(you), them = std::move(them),
                     terms = std::move(terms)](const std::shared_ptr<lifeline::Lifeline>& line) {
                        line->with([&](framework::App& app) { run_analysis(app, id, you, them, terms); });
                    });
}

}  // namespace notes
