// The speaker map's proposals and their precedence, the settling of speaker
// numbers into slots and labels, spans, the speaker rows and the carry-over
// of names to a new transcript's slots.
#include "notes/speakers.hpp"

#include <gtest/gtest.h>

#include "base/diag.hpp"

namespace speakers_test {

using namespace notes::speakers;

SegmentRow row(std::uint32_t slot, std::string text, std::optional<std::string> label = std::nullopt) {
    return {std::move(text), std::move(label), slot};
}

std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
    return s;
}

TEST(SpeakerMapTest, ResolvingTakesTheFirstProposalInPrecedenceOrderAndNeedsItsPerson) {
    SpeakerMap map;
    EXPECT_EQ(map.resolve(0), nullptr);
    map.ensure_person("known", "K", Origin::dom, std::nullopt);
    map.ensure_person("known", "", Origin::user, "zoom");  // an existing person stays
    EXPECT_EQ(map.people.at("known"), (Person{"K", Origin::dom, std::nullopt}));

    struct Case {
        const char* what;
        std::vector<std::pair<Signal, const char*>> signals;
        std::optional<const char*> user;
        std::optional<std::string> resolved;
    };
    const std::vector<Case> cases = {
        {"only consensus", {{Signal::Consensus, "known"}}, std::nullopt, "known"},
        {"dom before mic", {{Signal::Mic, "other"}, {Signal::Dom, "known"}}, std::nullopt, "known"},
        {"a user proposal of an unknown person hides the rest", {{Signal::Dom, "known"}}, "ghost", std::nullopt},
        {"a later signal of the same source replaces the first",
         {{Signal::Llm, "ghost"}, {Signal::Llm, "known"}},
         std::nullopt,
         "known"},
    };
    for (const auto& c : cases) {
        SpeakerMap m = map;
        for (auto [source, id] : c.signals) m.record_signal(7, source, id);
        if (c.user) m.assignments["7"].user = *c.user;
        const std::string* got = m.resolve(7);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.resolved) << c.what;
    }
}

TEST(SpeakerMapTest, TheUserAssignmentNamesOrClearsWithoutTouchingOtherSources) {
    SpeakerMap map;
    map.ensure_person("p_dom_1001", "Window name", Origin::dom, "zoom");
    map.record_signal(1001, Signal::Dom, "p_dom_1001");
    map.record_signal(1002, Signal::Dom, "p_dom_1001");
    map.apply_user_assignment(1001, "p_dom_1001", "  Ana ");
    EXPECT_EQ(map.people.at("p_dom_1001"), (Person{"Ana", Origin::dom, "zoom"}));
    EXPECT_EQ(*map.resolve(1002), "p_dom_1001");  // every slot of the person shows the new name

    map.apply_user_assignment(1001, std::nullopt, std::nullopt);
    EXPECT_EQ(map.assignments.at("1001"),
              (Assignment{std::nullopt, "p_dom_1001", std::nullopt, std::nullopt, std::nullopt}));
    map.apply_user_assignment(5, "new", "Neu");
    EXPECT_EQ(map.people.at("new"), (Person{"Neu", Origin::user, std::nullopt}));
}

TEST(FinalNamingTest, SettlingNumbersGivesSlotsAndLabelsByFirstAppearance) {
    FinalNaming naming;
    struct Piece {
        const char* channel;
        std::uint32_t speaker;
        std::uint32_t slot;
        const char* label;
    };
    const std::vector<Piece> pieces = {{"You", 3, 0, "You"},           {"You", 3, 0, "You"},
                                       {"You", 5, 5, "Speaker 1"},     {"Them", 1, 1001, "Speaker 2"},
                                       {"Them", 2, 1002, "Speaker 3"}, {"Them", 5, 1005, "Speaker 4"},
                                       {"You", 5, 5, "Speaker 1"}};
    for (const auto& p : pieces) {
        EXPECT_EQ(naming.slot(p.channel, p.speaker), p.slot) << p.channel << p.speaker;
        EXPECT_EQ(naming.label(p.channel, p.speaker), p.label) << p.channel << p.speaker;
    }
    diag::Capture cap;
    EXPECT_EQ(naming.slot("You", 950), 950u);
    EXPECT_EQ(naming.slot("You", 950), 950u);
    EXPECT_EQ(naming.slot("You", 1005), 1005u);
    const std::string warning =
        "[speakers] mic slot id 950 is nearing the system base (1000) \xE2\x80\x94 ids are about to collide";
    ASSERT_EQ(cap.err_lines().size(), 3u);
    EXPECT_EQ(cap.err_lines()[0], warning);
    EXPECT_EQ(cap.err_lines()[1], warning);
}

TEST(SpeakerSpansTest, ASpanLastsUntilTheNextPieceOfAnySlot) {
    EXPECT_EQ(spans_from({{1, 4000}, {7, 0}, {8, 0}}),
              (std::vector<TimeSpan>{{0, 3000, 7}, {0, 4000, 8}, {4000, 3000, 1}}));
    EXPECT_TRUE(spans_from({}).empty());
}

TEST(SpeakerRowsTest, RowsShareOrdinalsByPersonLockLaterRowsAndLabelByRule) {
    SpeakerMap map;
    map.ensure_person("p_self", "Ana", Origin::self, std::nullopt);
    map.record_signal(0, Signal::Mic, "p_self");
    map.ensure_person("p_dom", "Bo", Origin::dom, "zoom");
    map.record_signal(1001, Signal::Dom, "p_dom");
    map.record_signal(1002, Signal::Dom, "p_dom");
    const std::vector<SegmentRow> rows = {row(0, "a"), row(1001, "b"), row(1003, "c", " Speaker 9 "), row(1002, "d"),
                                          row(1004, "e")};
    const auto views = build_speakers(map, rows, "You");
    ASSERT_EQ(views.size(), 5u);
    struct Want {
        std::uint32_t slot;
        const char* label;
        std::uint32_t ordinal;
        const char* color;
        bool locked;
        bool is_mic;
    };
    const std::vector<Want> want = {{0, "Ana (You)", 1, "#E89F4D", false, true},
                                    {1001, "Bo", 2, "#6B3FAB", false, false},
                                    {1003, "Speaker 9", 3, "#3F9970", false, false},
                                    {1002, "Bo", 2, "#6B3FAB", true, false},
                                    {1004, "Speaker 4", 4, "#3D5FE0", false, false}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(views[i].slot, want[i].slot) << i;
        EXPECT_EQ(views[i].label, want[i].label) << i;
        EXPECT_EQ(views[i].ordinal, want[i].ordinal) << i;
        EXPECT_EQ(views[i].color, want[i].color) << i;
        EXPECT_EQ(views[i].locked, want[i].locked) << i;
        EXPECT_EQ(views[i].is_mic, want[i].is_mic) << i;
    }
    EXPECT_EQ(views[1].person_id, "p_dom");
    EXPECT_FALSE(views[2].person_id.has_value());
    EXPECT_EQ(to_compact({views[2]}),
              R"([{"slot":1003,"label":"Speaker 9","color":"#3F9970","ordinal":3,"phrases":["c"],"locked":false,)"
              R"("is_mic":false}])");
}

TEST(SpeakerRowsTest, TheOwnerLabelNeedsASoleMicrophoneSlot) {
    SpeakerMap map;
    map.ensure_person("p_self", "", Origin::self, std::nullopt);
    map.record_signal(0, Signal::Mic, "p_self");
    EXPECT_EQ(build_speakers(map, {row(0, "x")}, "You").at(0).label, "You");  // self without a name

    SpeakerMap empty;
    EXPECT_EQ(build_speakers(empty, {row(0, "x", ""), row(1001, "y")}, "You").at(0).label, "You");
    const auto two = build_speakers(empty, {row(0, "x"), row(3, "y"), row(1001, "z")}, "You");
    EXPECT_EQ(two.at(0).label, "Speaker 1");
    EXPECT_EQ(two.at(1).label, "Speaker 2");
    // Slot 1005 (a microphone number past the base) counts as the far end.
    const auto far = build_speakers(empty, {row(0, "x"), row(1005, "y")}, "You");
    EXPECT_EQ(far.at(0).label, "You");
    EXPECT_FALSE(far.at(1).is_mic);
}

TEST(SpeakerRowsTest, QuotesPreferTextsOfTenToTwentyFiveWords) {
    const std::vector<SegmentRow> rows = {row(1, words(9)),  row(2, words(12)), row(1, words(12)), row(1, "  "),
                                          row(1, words(30)), row(1, words(15)), row(1, words(25))};
    EXPECT_EQ(sample_quotes(rows, 1), (std::vector<std::string>{words(12), words(15)}));
    EXPECT_EQ(sample_quotes({row(4, " a b "), row(4, "c"), row(4, "d")}, 4), (std::vector<std::string>{"a b", "c"}));
    EXPECT_TRUE(sample_quotes(rows, 9).empty());
}

TEST(CarryNamesTest, NamesMoveToTheNewFarEndSpanThatOverlapsMost) {
    const std::vector<TimeSpan> old_spans = {{0, 10000, 1001}, {10000, 10000, 1002}};
    // Both new spans overlap old 1001 by 8 s: the later one wins.
    const std::vector<TimeSpan> new_spans = {{0, 8000, 1003}, {2000, 8000, 1004}, {10000, 10000, 1005}};
    struct Case {
        const char* what;
        Assignment old_1001;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;
    };
    const std::vector<Case> cases = {
        {"user naming", {"p_user", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {{1001, 1004}}},
        {"mic only", {std::nullopt, std::nullopt, "p_self", std::nullopt, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SpeakerMap map;
        map.assignments["1001"] = c.old_1001;
        map.assignments["1004"].dom = "own";
        map.assignments["5"].user = "mic voice";  // a vanished microphone slot is passed over
        EXPECT_EQ(carry_names_forward(map, old_spans, new_spans), c.moved) << c.what;
        if (!c.moved.empty()) {
            EXPECT_FALSE(map.assignments.contains("1001"));
            EXPECT_EQ(map.assignments.at("1004"),
                      (Assignment{"p_user", "own", std::nullopt, std::nullopt, std::nullopt}));
        } else {
            EXPECT_TRUE(map.assignments.contains("1001"));
        }
        EXPECT_TRUE(map.assignments.contains("5"));
    }
}

TEST(CarryNamesTest, EachNewSlotTakesOneVanishedSlotInKeyOrder) {
    SpeakerMap map;
    map.assignments["1001"].user = "a";
    map.assignments["1002"].dom = "b";
    map.assignments["999"].user = "c";  // no old spans: stays
    const std::vector<TimeSpan> old_spans = {{0, 5000, 1001}, {5000, 5000, 1002}};
    EXPECT_EQ(carry_names_forward(map, old_spans, {{0, 10000, 1007}}),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1001, 1007}}));
    EXPECT_TRUE(map.assignments.contains("1002"));
    EXPECT_EQ(map.assignments.at("1007").user, "a");
}

}  // namespace speakers_test
