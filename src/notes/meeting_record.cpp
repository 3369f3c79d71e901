#include "notes/meeting_record.hpp"

#include <nlohmann/json.hpp>

#include "store/record_list.hpp"

namespace notes {

namespace rl = record_list;

namespace analyze {

const rl::Codec<ActionItem>& record_codec(const ActionItem*) {
    static const rl::Codec<ActionItem> c = [] {
        rl::Codec<ActionItem> c{"struct ActionItem", rl::text<&ActionItem::task>("task"),
                                rl::text_or_empty<&ActionItem::owner>("owner")};
        c.accept_array_form();
        return c;
    }();
    return c;
}

const rl::Codec<Summary>& record_codec(const Summary*) {
    static const rl::Codec<Summary> c = [] {
        rl::Codec<Summary> c{"struct Summary",
                             rl::text<&Summary::title>("title"),
                             rl::text<&Summary::overview>("overview"),
                             rl::texts<&Summary::key_points>("key_points"),
                             rl::texts<&Summary::decisions>("decisions"),
                             rl::records<&Summary::action_items>("action_items"),
                             rl::texts<&Summary::participants>("participants")};
        c.accept_array_form();
        return c;
    }();
    return c;
}

std::expected<Summary, std::string> summary_from_value(const nlohmann::json& value) {
    return record_codec(static_cast<const Summary*>(nullptr)).from_value(value);
}

nlohmann::ordered_json to_value(const Summary& summary) { return record_codec(&summary).write(summary); }

}  // namespace analyze

const rl::Codec<Segment>& record_codec(const Segment*) {
    static const rl::Codec<Segment> c{"struct Segment",
                                      rl::required_count<&Segment::at_ms>("at_ms"),
                                      rl::text<&Segment::text>("text"),
                                      rl::text<&Segment::language>("language"),
                                      rl::count32<&Segment::slot>("slot"),
                                      rl::count32<&Segment::voice>("voice"),
                                      rl::text_or_empty<&Segment::speaker>("speaker")};
    return c;
}

const rl::Codec<MeetingIndex>& record_codec(const MeetingIndex*) {
    static const rl::Codec<MeetingIndex> c{"struct MeetingIndex",
                                           rl::text<&MeetingIndex::id>("id"),
                                           rl::text<&MeetingIndex::title>("title"),
                                           rl::required_count<&MeetingIndex::started_at>("started_at"),
                                           rl::text<&MeetingIndex::language>("language"),
                                           rl::required_count<&MeetingIndex::duration_ms>("duration_ms"),
                                           rl::optional_record<&MeetingIndex::summary>("summary"),
                                           rl::required_count<&MeetingIndex::segment_count>("segment_count"),
                                           rl::flag<&MeetingIndex::pending>("pending")};
    return c;
}

const rl::Kind<Meeting>& record_kind(const Meeting*) {
    static const rl::Kind<Meeting> kind{
        {.type_name = "struct Meeting", .file_name = "meetings.json", .label = "meetings", .sync_type = ""},
        rl::text<&Meeting::id>("id"),
        rl::text<&Meeting::title>("title"),
        rl::required_count<&Meeting::started_at>("started_at"),
        rl::text<&Meeting::language>("language"),
        rl::required_records<&Meeting::segments>("segments"),
        rl::required_count<&Meeting::duration_ms>("duration_ms"),
        rl::optional_record<&Meeting::summary>("summary"),
        rl::record<&Meeting::speaker_map>("speaker_map"),
        rl::texts<&Meeting::participants>("participants"),
        rl::count<&Meeting::updated_at>("updated_at"),
        rl::count<&Meeting::rev>("rev"),
        rl::flag<&Meeting::deleted>("deleted"),
        rl::set_flag<&Meeting::dirty>("dirty")};
    return kind;
}

MeetingIndex index_of(const Meeting& m) {
    return {m.id, m.title, m.started_at, m.language, m.duration_ms, m.summary, m.segments.size(), m.dirty};
}

std::string to_compact(const Meeting& meeting) { return json_util::to_compact(record_kind().to_value(meeting)); }

std::string to_compact(const std::vector<Meeting>& meetings) {
    return record_kind().codec().list_text(meetings, false);
}

std::string to_compact(const std::vector<MeetingIndex>& entries) {
    return record_codec(entries.data()).list_text(entries, false);
}

std::string to_pretty(const std::vector<Meeting>& meetings) { return record_kind().write_list(meetings); }

std::expected<Meeting, std::string> meeting_from_value(const nlohmann::json& value) {
    return record_kind().from_value(value);
}

nlohmann::json to_value(const Segment& s) {
    return nlohmann::json{{"at_ms", s.at_ms}, {"text", s.text},   {"language", s.language},
                          {"slot", s.slot},   {"voice", s.voice}, {"speaker", s.speaker}};
}

std::expected<Segment, std::string> segment_from_value(const nlohmann::json& value) {
    return record_codec(static_cast<const Segment*>(nullptr)).from_value(value);
}

}  // namespace notes
