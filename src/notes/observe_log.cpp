#include "notes/observe_log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "base/diag.hpp"
#include "notes/meeting_record.hpp"
#include "notes/speakers.hpp"
#include "store/store.hpp"

namespace notes::observe {

std::string Interner::intern(const std::string& name) {
    if (auto it = ids.find(name); it != ids.end()) return it->second;
    ++count;
    std::string id = prefix + "p" + std::to_string(count);
    ids.emplace(name, id);
    return id;
}

bool Log::observe(std::uint64_t t_ms, const Observation& o) {
    for (const auto* list : {&o.participants, &o.speaking, &o.muted})
        for (const auto& name : *list) {
            if (std::find(roster.begin(), roster.end(), name) == roster.end()) roster.push_back(name);
            interner.intern(name);
        }
    if (!self_name && o.self_name) self_name = o.self_name;
    if (o.speaking.size() != 1) return false;
    std::vector<std::string> ids{interner.intern(o.speaking.front())};
    if (last && *last == ids) return false;
    last = ids;
    readings.push_back(Reading{std::move(ids), t_ms});
    return true;
}

namespace {

// The name behind an id.
std::string name_of(const Interner& interner, const std::string& id) {
    for (const auto& [name, known] : interner.ids)
        if (known == id) return name;
    return {};
}

// Length of the overlap of reading i's window with the span.
std::uint64_t overlap(const std::vector<Reading>& readings, std::size_t i, const Span& s) {
    const std::uint64_t from = std::max(readings[i].t_ms, s.start_ms);
    std::uint64_t to = s.start_ms + s.duration_ms;
    if (i + 1 < readings.size()) to = std::min(to, readings[i + 1].t_ms);
    return to > from ? to - from : 0;
}

// The highest-scoring name; on equal scores the later one in byte order.
template <class Map>
std::optional<std::pair<std::string, std::uint64_t>> best(const Map& scores) {
    std::optional<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [name, score] : scores)  // byte order: a tie goes to the later name
        if (!out || score >= out->second) out = {name, score};
    return out;
}

}  // namespace

std::optional<std::string> Log::owner_name(const std::vector<Span>& spans) const {
    if (readings.empty()) return std::nullopt;
    std::map<std::string, std::uint64_t> scores;
    for (std::size_t i = 0; i < readings.size(); ++i)
        for (const Span& s : spans) {
            if (s.slot > 999) continue;
            if (const std::uint64_t o = overlap(readings, i, s))
                scores[name_of(interner, readings[i].speaking.front())] += o;
        }
    if (auto b = best(scores)) return b->first;
    return std::nullopt;
}

std::vector<std::pair<std::uint32_t, std::string>> Log::attribute(const std::vector<Span>& spans) const {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    if (readings.empty()) return out;
    std::map<std::uint32_t, std::map<std::string, std::uint64_t>> scores;
    for (std::size_t i = 0; i < readings.size(); ++i)
        for (const Span& s : spans) {
            if (s.slot < 1000) continue;
            if (const std::uint64_t o = overlap(readings, i, s))
                scores[s.slot][name_of(interner, readings[i].speaking.front())] += o;
        }
    struct Candidate {
        std::uint32_t slot;
        std::string name;
        std::uint64_t score;
    };
    std::vector<Candidate> candidates;
    for (const auto& [slot, names] : scores)
        if (auto b = best(names)) candidates.push_back({slot, b->first, b->second});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<std::string> taken;
    for (auto& c : candidates) {
        if (std::find(taken.begin(), taken.end(), c.name) != taken.end()) continue;
        taken.push_back(c.name);
        out.emplace_back(c.slot, std::move(c.name));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::string Log::to_ndjson(std::string_view session_id, std::string_view platform, std::uint32_t segment) const {
    // Compact, keys in byte order (nlohmann::json keeps objects sorted).
    auto line = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    };
    std::string out = line({{"meta",
                             {{"clock", "recording_active_ms"},
                              {"platform", platform},
                              {"segment", segment},
                              {"sessionId", session_id},
                              {"version", 1}}}});
    for (const auto& [name, id] : interner.ids) out += line({{"participant", {{"name", name}, {"pid", id}}}});
    for (const auto& r : readings) out += line({{"obs", {{"speaking", r.speaking}, {"tMs", r.t_ms}}}});
    return out;
}

bool is_meeting_id(std::string_view id) {
    const auto dash = id.find('-');
    if (dash == 0 || dash == std::string_view::npos || id.size() - dash - 1 != 4) return false;
    for (char c : id.substr(0, dash))
        if (c < '0' || c > '9') return false;
    for (char c : id.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void write_file(const std::filesystem::path& data_dir, std::string_view meeting_id, std::string_view text) {
    // The id names a directory: only the recorder's own form may, so no id
    // can reach outside the meetings folder.
    if (!is_meeting_id(meeting_id)) {
        diag::err("[observe] observation log not written: the meeting id is not a recorded meeting's id");
        return;
    }
    if (data_dir.empty()) return;
    const std::filesystem::path dir = data_dir / "meetings" / std::string(meeting_id);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return;
    const std::filesystem::path file = dir / "speakers.observations.ndjson";
    if (auto written = store::atomic_write(file, text); !written)
        diag::err("[observe] could not write " + file.string() + ": " + written.error());
}

void apply_at_stop(const Log& log, std::string_view platform, Meeting& meeting, const std::filesystem::path& data_dir) {
    auto add_participant = [&](const std::string& name) {
        if (std::find(meeting.participants.begin(), meeting.participants.end(), name) == meeting.participants.end())
            meeting.participants.push_back(name);
    };
    for (const auto& name : log.roster) add_participant(name);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pieces;
    for (const auto& seg : meeting.segments) pieces.emplace_back(seg.slot, seg.at_ms);
    std::vector<Span> spans;
    for (const auto& t : speakers::spans_from(std::move(pieces))) spans.push_back({t.start_ms, t.duration_ms, t.slot});

    const std::string platform_text(platform);
    const std::optional<std::string> owner = log.self_name ? log.self_name : log.owner_name(spans);
    if (owner && !owner->empty()) {
        auto& map = meeting.speaker_map;
        map.ensure_person("p_self", *owner, speakers::Origin::self, platform_text);
        if (auto& self = map.people["p_self"]; self.name.empty()) self.name = *owner;
        add_participant(*owner);
        diag::out("[observe] the meeting window says you are " + *owner);
    }
    std::size_t matched = 0;
    for (const auto& [slot, name] : log.attribute(spans)) {
        const std::string id = "p_dom_" + std::to_string(slot);
        meeting.speaker_map.ensure_person(id, name, speakers::Origin::dom, platform_text);
        meeting.speaker_map.record_signal(slot, speakers::Signal::Dom, id);
        ++matched;
    }
    if (log.readings.empty() && matched == 0) return;
    diag::out("[observe] " + platform_text + ": " + std::to_string(log.readings.size()) + " reading(s), " +
              std::to_string(matched) + " of " + std::to_string(log.roster.size()) + " people matched to a voice");
    write_file(data_dir, meeting.id, log.to_ndjson(meeting.id, platform, 0));
}

}  // namespace notes::observe
