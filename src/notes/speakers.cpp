#include "notes/speakers.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "store/record_list.hpp"

namespace notes::speakers {

namespace rl = record_list;

namespace {

constexpr std::array<std::string_view, 5> ORIGIN_NAMES = {"self", "dom", "user", "roster", "consensus"};

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

std::string key_of(std::uint32_t slot) { return std::to_string(slot); }

// A slot key as the map writes it: decimal, no sign, no leading zeros.
std::optional<std::uint32_t> slot_of_key(std::string_view key) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::size_t word_count(std::string_view s) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        auto d = text_util::decode_utf8_lenient(s.substr(i));
        const bool white = text_util::is_white_space(d.cp);
        if (!white && !in_word) ++words;
        in_word = !white;
        i += d.len;
    }
    return words;
}

const rl::Field<Person> ORIGIN{
    "origin",
    [](const json_util::ObjectReader& r, const char* n, Person& p) {
        auto v = r.str(n);
        if (!v) {
            p.origin = Origin::user;
            return;
        }
        for (std::size_t i = 0; i < ORIGIN_NAMES.size(); ++i)
            if (*v == ORIGIN_NAMES[i]) {
                p.origin = static_cast<Origin>(i);
                return;
            }
        r.where(n).fail("unknown variant `" + *v + "`, expected one of `self`, `dom`, `user`, `roster`, `consensus`");
    },
    [](rl::OrderedJson& o, const char* n, const Person& p) { o[n] = std::string(origin_name(p.origin)); }};

constexpr std::array<std::string_view, 15> PALETTE = {"#E89F4D", "#6B3FAB", "#3F9970", "#3D5FE0", "#C0392B",
                                                      "#1ABC9C", "#D68A2D", "#8E44AD", "#2980B9", "#27AE60",
                                                      "#E67E22", "#16A085", "#9B59B6", "#34495E", "#D35400"};

}  // namespace

std::string_view origin_name(Origin origin) { return ORIGIN_NAMES[static_cast<std::size_t>(origin)]; }

const rl::Codec<Person>& record_codec(const Person*) {
    static const rl::Codec<Person> c{"struct Person", rl::text<&Person::name>("name"), ORIGIN,
                                     rl::present_text<&Person::platform>("platform")};
    return c;
}

const rl::Codec<Assignment>& record_codec(const Assignment*) {
    static const rl::Codec<Assignment> c{"struct Assignment",
                                         rl::present_text<&Assignment::user>("user"),
                                         rl::present_text<&Assignment::dom>("dom"),
                                         rl::present_text<&Assignment::mic>("mic"),
                                         rl::present_text<&Assignment::llm>("llm"),
                                         rl::present_text<&Assignment::consensus>("consensus")};
    return c;
}

const rl::Codec<SpeakerMap>& record_codec(const SpeakerMap*) {
    static const rl::Codec<SpeakerMap> c{"struct SpeakerMap", rl::record_map<&SpeakerMap::people>("people"),
                                         rl::record_map<&SpeakerMap::assignments>("assignments")};
    return c;
}

void SpeakerMap::ensure_person(const std::string& id, const std::string& name, Origin origin,
                               std::optional<std::string> platform) {
    people.try_emplace(id, Person{name, origin, std::move(platform)});
}

void SpeakerMap::record_signal(std::uint32_t slot, Signal source, const std::string& person_id) {
    Assignment& a = assignments[key_of(slot)];
    switch (source) {
        case Signal::Dom: a.dom = person_id; break;
        case Signal::Mic: a.mic = person_id; break;
        case Signal::Llm: a.llm = person_id; break;
        case Signal::Consensus: a.consensus = person_id; break;
    }
}

void SpeakerMap::apply_user_assignment(std::uint32_t slot, const std::optional<std::string>& person_id,
                                       const std::optional<std::string>& name) {
    if (person_id && name) {
        auto [it, added] = people.try_emplace(*person_id, Person{"", Origin::user, std::nullopt});
        it->second.name = trimmed(*name);
    }
    assignments[key_of(slot)].user = person_id;
}

const std::string* SpeakerMap::resolve(std::uint32_t slot) const {
    auto a = assignments.find(key_of(slot));
    if (a == assignments.end()) return nullptr;
    const Assignment& p = a->second;
    const std::optional<std::string>* first = nullptr;
    for (const auto* source : {&p.user, &p.dom, &p.mic, &p.llm, &p.consensus})
        if (source->has_value()) {
            first = source;
            break;
        }
    if (!first) return nullptr;
    auto person = people.find(**first);
    return person == people.end() ? nullptr : &person->first;
}

// ---- Slots and labels.

std::string FinalNaming::label(std::string_view channel, std::uint32_t speaker) {
    std::uint32_t number = 0;
    auto entry = [&](std::map<std::uint32_t, std::uint32_t>& table) {
        auto [it, added] = table.try_emplace(speaker, 0);
        if (added) it->second = ++last;
        return it->second;
    };
    if (channel == "Them") {
        number = entry(far);
    } else {
        if (!owner) owner = speaker;
        if (speaker == *owner) return "You";
        number = entry(mic);
    }
    return "Speaker " + std::to_string(number);
}

std::uint32_t FinalNaming::slot(std::string_view channel, std::uint32_t speaker) {
    if (channel == "Them") return 1000 + speaker;
    if (!owner) owner = speaker;
    if (speaker == *owner) return 0;
    if (speaker >= 900)
        diag::err("[speakers] mic slot id " + std::to_string(speaker) +
                  " is nearing the system base (1000) \xE2\x80\x94 ids are about to collide");
    return speaker;
}

std::vector<TimeSpan> spans_from(std::vector<std::pair<std::uint32_t, std::uint64_t>> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<TimeSpan> out;
    out.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::uint64_t start = pieces[i].second;
        std::uint64_t duration = 3000;
        if (i + 1 < pieces.size() && pieces[i + 1].second > start) duration = pieces[i + 1].second - start;
        out.push_back({start, duration, pieces[i].first});
    }
    return out;
}

const rl::Codec<SpeakerView>& record_codec(const SpeakerView*) {
    static const rl::Codec<SpeakerView> c{"struct SpeakerView",
                                          rl::count32<&SpeakerView::slot>("slot"),
                                          rl::text<&SpeakerView::label>("label"),
                                          rl::text<&SpeakerView::color>("color"),
                                          rl::count32<&SpeakerView::ordinal>("ordinal"),
                                          rl::present_text<&SpeakerView::person_id>("person_id"),
                                          rl::texts<&SpeakerView::phrases>("phrases"),
                                          rl::flag<&SpeakerView::locked>("locked"),
                                          rl::flag<&SpeakerView::is_mic>("is_mic")};
    return c;
}

std::string to_compact(const std::vector<SpeakerView>& rows) {
    return record_codec(rows.data()).list_text(rows, false);
}

std::string display_label(const SpeakerMap& map, std::uint32_t slot, std::uint32_t ordinal,
                          std::string_view owner_label, const std::optional<std::string>& first_label, bool sole_mic) {
    if (const std::string* id = map.resolve(slot)) {
        const Person& person = map.people.at(*id);
        std::string name = trimmed(person.name);
        if (person.origin == Origin::self) {
            std::string owner = trimmed(owner_label);
            if (!name.empty() && !owner.empty()) return name + " (" + owner + ")";
            if (!name.empty()) return name;
            if (!owner.empty()) return owner;
        } else if (!name.empty()) {
            return name;
        }
    }
    if (first_label) {
        std::string label = trimmed(*first_label);
        if (!label.empty()) return label;
    }
    if (sole_mic) {
        std::string owner = trimmed(owner_label);
        if (!owner.empty()) return owner;
    }
    return "Speaker " + std::to_string(ordinal);
}

std::vector<std::string> sample_quotes(const std::vector<SegmentRow>& rows, std::uint32_t slot) {
    std::vector<std::string> texts;
    std::vector<std::string> good;
    for (const auto& row : rows) {
        if (row.slot != slot) continue;
        std::string t = trimmed(row.text);
        if (t.empty()) continue;
        const std::size_t words = word_count(t);
        if (words >= 10 && words <= 25 && good.size() < 2) good.push_back(t);
        if (texts.size() < 2) texts.push_back(std::move(t));
    }
    return good.empty() ? texts : good;
}

std::vector<SpeakerView> build_speakers(const SpeakerMap& map, const std::vector<SegmentRow>& rows,
                                        std::string_view owner_label) {
    struct SlotInfo {
        std::uint32_t slot;
        std::uint32_t ordinal;
        const std::string* person;
        const std::optional<std::string>* first_label;
    };
    std::vector<SlotInfo> slots;
    std::map<std::uint32_t, std::size_t> seen;  // slot -> index in slots
    std::map<std::string, std::uint32_t> ordinal_of_key;
    for (const auto& row : rows) {
        if (seen.contains(row.slot)) continue;
        const std::string* person = map.resolve(row.slot);
        std::string key = person ? *person : "slot:" + std::to_string(row.slot);
        auto [it, added] = ordinal_of_key.try_emplace(std::move(key), 0);
        if (added) it->second = static_cast<std::uint32_t>(ordinal_of_key.size());
        seen.emplace(row.slot, slots.size());
        slots.push_back({row.slot, it->second, person, &row.label});
    }
    std::map<std::uint32_t, std::size_t> slots_per_ordinal;
    for (const auto& s : slots) ++slots_per_ordinal[s.ordinal];

    std::optional<std::uint32_t> mic_slot;
    bool sole_mic = false;
    for (const auto& row : rows)
        if (row.slot <= 999) {
            if (!mic_slot) {
                mic_slot = row.slot;
                sole_mic = true;
            } else if (*mic_slot != row.slot) {
                sole_mic = false;
            }
        }

    std::vector<SpeakerView> out;
    std::set<std::uint32_t> ordinals_shown;
    for (const auto& s : slots) {
        SpeakerView v;
        v.slot = s.slot;
        v.ordinal = s.ordinal;
        v.label = display_label(map, s.slot, s.ordinal, owner_label, *s.first_label, s.slot <= 999 && sole_mic);
        v.color = std::string(PALETTE[(s.ordinal - 1) % PALETTE.size()]);
        if (s.person) v.person_id = *s.person;
        v.phrases = sample_quotes(rows, s.slot);
        v.locked = slots_per_ordinal[s.ordinal] >= 2 && ordinals_shown.contains(s.ordinal);
        ordinals_shown.insert(s.ordinal);
        v.is_mic = s.slot < 1000;
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> carry_names_forward(SpeakerMap& map,
                                                                         const std::vector<TimeSpan>& old_spans,
                                                                         const std::vector<TimeSpan>& new_spans) {
    std::set<std::uint32_t> new_slots;
    for (const auto& s : new_spans) new_slots.insert(s.slot);

    std::vector<std::uint32_t> vanished;
    for (const auto& [key, a] : map.assignments) {
        if (!a.user && !a.dom) continue;
        auto slot = slot_of_key(key);
        if (slot && !new_slots.contains(*slot)) vanished.push_back(*slot);
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;
    std::set<std::uint32_t> chosen;
    for (std::uint32_t old_slot : vanished) {
        if (old_slot < 1000) continue;
        std::vector<const TimeSpan*> mine;
        for (const auto& s : old_spans)
            if (s.slot == old_slot) mine.push_back(&s);
        if (mine.empty()) continue;
        std::optional<std::uint32_t> target;
        std::uint64_t best = 0;
        for (const auto& n : new_spans) {
            if (n.slot < 1000 || chosen.contains(n.slot)) continue;
            std::uint64_t total = 0;
            for (const TimeSpan* o : mine) {
                const std::uint64_t lo = std::max(n.start_ms, o->start_ms);
                const std::uint64_t hi = std::min(n.start_ms + n.duration_ms, o->start_ms + o->duration_ms);
                if (hi > lo) total += hi - lo;
            }
            if (total > 0 && total >= best) {  // equal totals: the later span wins
                best = total;
                target = n.slot;
            }
        }
        if (!target) continue;
        const Assignment from = map.assignments.at(key_of(old_slot));
        Assignment& to = map.assignments[key_of(*target)];
        if (!to.user) to.user = from.user;
        if (!to.dom) to.dom = from.dom;
        map.assignments.erase(key_of(old_slot));
        chosen.insert(*target);
        moved.emplace_back(old_slot, *target);
    }
    return moved;
}

}  // namespace notes::speakers
