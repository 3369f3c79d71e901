// The meeting records as the library file holds them: golden texts of a
// round trip, the defaults written back, and what makes a record unreadable.
#include "notes/meeting_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/record_list.hpp"

namespace meeting_record_test {

using Json = nlohmann::json;

notes::Meeting read_one(const std::string& text) {
    auto v = notes::meeting_from_value(Json::parse(text));
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error());
    return v ? *v : notes::Meeting{};
}

std::string read_error(const std::string& text) {
    auto v = notes::meeting_from_value(Json::parse(text));
    EXPECT_FALSE(v.has_value());
    return v ? "" : v.error();
}

constexpr const char* MINIMAL =
    R"({"id":"1700000000-00ab","title":"T","started_at":100,"language":"","extra":{"x":1},)"
    R"("segments":[{"at_ms":5,"text":"hi","language":"en"}],"duration_ms":60000,"dirty":false})";

TEST(MeetingRecordTest, AMinimalRecordIsWrittenBackWithEveryDefaultAndWithoutUnknownKeys) {
    const notes::Meeting m = read_one(MINIMAL);
    EXPECT_FALSE(m.dirty);
    EXPECT_EQ(m.segments.at(0), (notes::Segment{5, "hi", "en", 0, 0, ""}));
    EXPECT_EQ(notes::to_pretty({m}),
              R"([
  {
    "id": "1700000000-00ab",
    "title": "T",
    "started_at": 100,
    "language": "",
    "segments": [
      {
        "at_ms": 5,
        "text": "hi",
        "language": "en",
        "slot": 0,
        "voice": 0,
        "speaker": ""
      }
    ],
    "duration_ms": 60000,
    "summary": null,
    "speaker_map": {
      "people": {},
      "assignments": {}
    },
    "participants": [],
    "updated_at": 0,
    "rev": 0,
    "deleted": false
  }
])");
    // The file reads back to the same record.
    auto back = notes::record_kind().parse_list(notes::to_pretty({m}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->at(0), m);
}

TEST(MeetingRecordTest, AFullRecordKeepsItsKeyOrdersDirtyAndSlotKeysAsText) {
    const std::string full =
        R"({"id":"m","title":"Weekly","started_at":1,"language":"de","segments":[],"duration_ms":2,)"
        R"("summary":["S","O",["k"],[],[{"task":"do"},["t2","Ana"]]],)"
        R"("speaker_map":{"assignments":{"999":{"mic":"p_self"},"1000":{"consensus":"x","user":"p"},"0":{}},)"
        R"("people":{"p_self":{"name":"","origin":"self"},"p":{"name":"Bo"},"r":{"name":"R","origin":"roster",)"
        R"("platform":"zoom"}}},"participants":["Ana"],"updated_at":9,"rev":7,"deleted":false,"dirty":true})";
    const notes::Meeting m = read_one(full);
    ASSERT_TRUE(m.summary.has_value());
    EXPECT_EQ(m.summary->action_items, (std::vector<notes::analyze::ActionItem>{{"do", ""}, {"t2", "Ana"}}));
    EXPECT_EQ(m.speaker_map.people.at("p").origin, notes::speakers::Origin::user);
    EXPECT_EQ(notes::to_compact(m),
              R"({"id":"m","title":"Weekly","started_at":1,"language":"de","segments":[],"duration_ms":2,)"
              R"("summary":{"title":"S","overview":"O","key_points":["k"],"decisions":[],)"
              R"("action_items":[{"task":"do","owner":""},{"task":"t2","owner":"Ana"}],"participants":[]},)"
              R"("speaker_map":{"people":{"p":{"name":"Bo","origin":"user"},"p_self":{"name":"","origin":"self"},)"
              R"("r":{"name":"R","origin":"roster","platform":"zoom"}},)"
              R"("assignments":{"0":{},"1000":{"user":"p","consensus":"x"},"999":{"mic":"p_self"}}},)"
              R"("participants":["Ana"],"updated_at":9,"rev":7,"deleted":false,"dirty":true})");
}

TEST(MeetingRecordTest, ASummaryWithoutItsListsReadsThemEmptyAndWritesAllSixKeys) {
    auto s = notes::analyze::summary_from_value(Json::parse(R"({"overview":"o","title":"t","x":null})"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(notes::analyze::to_value(*s).dump(),
              R"({"title":"t","overview":"o","key_points":[],"decisions":[],"action_items":[],"participants":[]})");
    // Null is not an empty list.
    EXPECT_FALSE(notes::analyze::summary_from_value(Json::parse(R"({"title":"t","overview":"o","decisions":null})")));
    auto as_array = notes::analyze::summary_from_value(Json::parse(R"(["t","o"])"));
    ASSERT_TRUE(as_array.has_value());
    EXPECT_EQ(*as_array, *s);
}

TEST(MeetingRecordTest, UnreadableRecordsNameWhatIsWrong) {
    const Json base = Json::parse(MINIMAL);
    struct Case {
        const char* what;
        const char* patch;  // merged into the minimal record (null removes a key)
        std::string error;
    };
    const std::vector<Case> cases = {
        {"required key missing", R"({"duration_ms":null})", "missing field `duration_ms`"},
        {"summary without overview", R"({"summary":{"title":"t"}})", "missing field `overview`"},
        {"summary array with a seventh element", R"({"summary":["t","o",[],[],[],[],1]})",
         "invalid length 7, expected struct Summary with 6 elements"},
        {"summary array without its overview", R"({"summary":["t"]})", "missing field `overview`"},
        {"action item without task", R"({"summary":{"title":"t","overview":"o","action_items":[{}]}})",
         "missing field `task`"},
        {"unknown origin", R"({"speaker_map":{"people":{"p":{"name":"A","origin":"bot"}}}})",
         "unknown variant `bot`, expected one of `self`, `dom`, `user`, `roster`, `consensus`"},
        {"person without name", R"({"speaker_map":{"people":{"p":{"origin":"dom"}}}})", "missing field `name`"},
    };
    for (const auto& c : cases) {
        Json v = base;
        v.merge_patch(Json::parse(c.patch));
        EXPECT_EQ(read_error(v.dump()), c.error) << c.what;
    }
    // Values of the wrong type or out of their field's range.
    for (const char* patch : {R"({"segments":[{"at_ms":1,"text":"","language":"","slot":4294967296}]})",
                              R"({"segments":[{"at_ms":-1,"text":"","language":""}]})",
                              R"({"segments":[{"at_ms":1.5,"text":"","language":""}]})",
                              R"({"summary":{"title":"t","overview":"o","key_points":[1]}})",
                              R"({"speaker_map":{"assignments":{"1":{"dom":3}}}})", R"({"rev":-1})"}) {
        Json v = base;
        v.merge_patch(Json::parse(patch));
        EXPECT_FALSE(notes::meeting_from_value(v).has_value()) << patch;
    }
}

TEST(MeetingRecordTest, AKeyGivenTwiceMakesTheFileUnreadable) {
    auto rows = notes::record_kind().parse_list(
        R"([{"id":"a","id":"b","title":"","started_at":1,"language":"","segments":[],"duration_ms":1}])");
    EXPECT_FALSE(rows.has_value());
}

TEST(MeetingRecordTest, AnIndexEntryCountsSegmentsAndShowsThePendingPush) {
    notes::Meeting m = read_one(MINIMAL);
    m.segments.resize(3);
    m.dirty = true;
    EXPECT_EQ(notes::to_compact(std::vector<notes::MeetingIndex>{notes::index_of(m)}),
              R"([{"id":"1700000000-00ab","title":"T","started_at":100,"language":"","duration_ms":60000,)"
              R"("summary":null,"segment_count":3,"pending":true}])");
}

}  // namespace meeting_record_test
