// Speaker naming: the request the language model gets, the evidence test
// that decides which proposed names are kept, and the failures that leave
// the speaker map as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/diag.hpp"
#include "notes/diarize.hpp"
#include "peers/llm_peer.hpp"
#include "support/test_support.hpp"

namespace diarize_test {

using Json = nlohmann::json;
using notes::diarize::Line;
using notes::diarize::Named;
using notes::speakers::SpeakerMap;
using peers::LlmAnswer;

constexpr const char* KEY = "gm-key-diarize-88";
constexpr const char* MODEL = "gemini-3.1-flash-lite";

std::string reply(const Json& speakers) { return Json{{"speakers", speakers}}.dump(); }

TEST(DiarizeTest, SquashFoldsUnicodeSpacingAndCase) {
    struct Case {
        std::string in, out;
    } cases[] = {{"  HI, i'm   ANA. ", "hi, i'm ana."},
                 {"a\xE3\x80\x80\xC2\xA0\tb\nC", "a b c"},  // ideographic and no-break spaces
                 {"STRA\xE1\xBA\x9E"
                  "E",
                  "stra\xC3\x9F"
                  "e"},                                    // capital sharp s lower-cases to ß
                 {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ lower-cases fully to i + dot above
                 {"", ""},
                 {" \xE2\x80\x83 ", ""}};
    for (const auto& c : cases) EXPECT_EQ(notes::diarize::squash(c.in), c.out) << c.in;
}

TEST(DiarizeTest, OnlyNamesWithEvidenceInTheTranscriptAreKept) {
    const std::vector<Line> lines = {
        {"  Hi, I'm Ana.  ", 0}, {"Hello Ana, this is Ben speaking.", 1000}, {"Carla here, hi.", 1001}};
    const std::string transcript =
        "[slot 0] Hi, I'm Ana.\n[slot 1000] Hello Ana, this is Ben speaking.\n[slot 1001] Carla here, hi.\n";
    const std::string dropped_ana = "[diarize] dropped \"Ana\" for slot 0: quoted evidence is not in the transcript";
    struct Case {
        const char* name;
        std::vector<Named> items;
        SpeakerMap before;
        std::size_t count;
        std::map<std::string, std::string> people;  // id → name afterwards
        std::map<std::uint32_t, std::string> llm;   // slot → proposal afterwards
        std::vector<std::string> lines;
    } cases[] = {
        {"seven characters prove nothing", {{0, "Ana", "I'm Ana"}}, {}, 0, {}, {}, {dropped_ana}},
        {"case and spacing are folded",
         {{0, " Ana ", "HI, i'm   ANA."}},
         {},
         1,
         {{"p_llm_0", "Ana"}},
         {{0, "p_llm_0"}},
         {}},
        {"evidence not in the transcript", {{0, "Ana", "I am Ana from sales"}}, {}, 0, {}, {}, {dropped_ana}},
        {"a quote across lines needs the tag",
         {{1000, "Ben", "I'm Ana. Hello Ana"}, {1001, "Carla", "Ben speaking. [slot 1001] Carla here"}},
         {},
         1,
         {{"p_llm_1001", "Carla"}},
         {{1001, "p_llm_1001"}},
         {"[diarize] dropped \"Ben\" for slot 1000: quoted evidence is not in the transcript"}},
        {"a slot not in the transcript, a blank name",
         {{7, "Zed", "Hi, I'm Ana."}, {0, " \t", "Hi, I'm Ana."}},
         {},
         0,
         {},
         {},
         {}},
        {"one name on two slots is one person",
         {{1000, "Ana", "Hello Ana, this is"}, {1001, "ANA", "Carla here, hi."}},
         {},
         2,
         {{"p_llm_1000", "Ana"}},
         {{1000, "p_llm_1000"}, {1001, "p_llm_1000"}},
         {}},
        {"an existing person keeps its name",
         {{1000, "Carla", "this is Ben speaking"}},
         [] {
             SpeakerMap m;
             m.ensure_person("p_llm_1000", "Ben", notes::speakers::Origin::user, std::nullopt);
             return m;
         }(),
         1,
         {{"p_llm_1000", "Ben"}},
         {{1000, "p_llm_1000"}},
         {}},
        {"the last of two items for a slot is its proposal",
         {{1000, "Ben", "this is Ben speaking"}, {1000, "Benjamin", "this is Ben speaking"}},
         {},
         2,
         {{"p_llm_1000", "Ben"}},
         {{1000, "p_llm_1000"}},
         {}},
    };
    for (const auto& c : cases) {
        diag::Capture capture;
        SpeakerMap map = c.before;
        EXPECT_EQ(notes::diarize::apply(c.items, transcript, lines, map), c.count) << c.name;
        std::map<std::string, std::string> people;
        for (const auto& [id, person] : map.people) people[id] = person.name;
        EXPECT_EQ(people, c.people) << c.name;
        for (const auto& [id, person] : map.people)
            if (!c.before.people.count(id)) {
                EXPECT_EQ(person.origin, notes::speakers::Origin::consensus) << c.name;
                EXPECT_FALSE(person.platform) << c.name;
            }
        std::map<std::uint32_t, std::string> llm;
        for (const auto& [slot, a] : map.assignments)
            if (a.llm) llm[static_cast<std::uint32_t>(std::stoul(slot))] = *a.llm;
        EXPECT_EQ(llm, c.llm) << c.name;
        EXPECT_EQ(capture.err_lines(), c.lines) << c.name;
    }
}

class DiarizePeerTest : public ::testing::Test {
protected:
    peers::LlmPeer peer_{KEY};
    test_support::ScopedEnv base_{"CORVOLIN_GEMINI_BASE", peer_.base_url()};
    diag::Capture lines_;
    std::vector<Line> lines{{"Hi, I'm Ana.", 0}, {"Hello Ana", 1000}};

    void TearDown() override {
        for (const auto& line : lines_.all_lines()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
        EXPECT_TRUE(peer_.problems().empty()) << peer_.problems().front();
    }
};

TEST_F(DiarizePeerTest, TheRequestHoldsTheInstructionCandidatesAndTaggedTranscript) {
    peer_.script(MODEL,
                 {LlmAnswer::ok(reply(Json::array({{{"slot", 0}, {"name", "Ana"}, {"evidence", "Hi, I'm Ana."}}})))});
    SpeakerMap map;
    auto count = notes::diarize::name_speakers(KEY, {{"  Hi, I'm Ana. ", 0}, {" ", 3}, {"Hello Ana", 1000}},
                                               {"Ana Lima", "", " Ben "}, map);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 1u);
    ASSERT_EQ(map.resolve(0) ? *map.resolve(0) : "", "p_llm_0");

    Json body = Json::parse(peer_.bodies(MODEL).at(0));
    const std::string instruction = body["systemInstruction"]["parts"][0]["text"];
    EXPECT_EQ(instruction.size(), 860u);
    EXPECT_TRUE(instruction.starts_with("You resolve speaker identities in a meeting transcript"));
    EXPECT_TRUE(instruction.ends_with("from who you think would say such a thing."));
    EXPECT_EQ(body["contents"], Json::parse(R"([{"parts":[{"text":
        "People invited to this meeting, as candidates only \u2014 do not assign a name from this list without evidence in the transcript:\n- Ana Lima\n- \n-  Ben \n\nTranscript:\n[slot 0] Hi, I'm Ana.\n[slot 1000] Hello Ana\n"}]}])"));
    EXPECT_EQ(body["generationConfig"], Json::parse(R"({"responseMimeType":"application/json","maxOutputTokens":4096,
        "temperature":0,"responseSchema":{"type":"object","required":["speakers"],"properties":{"speakers":{
        "type":"array","items":{"type":"object","required":["slot","name","evidence"],"properties":{
        "slot":{"type":"integer"},"name":{"type":"string"},"evidence":{"type":"string"}}}}}}})"));
    EXPECT_TRUE(body["generationConfig"]["temperature"].is_number_integer());
}

TEST_F(DiarizePeerTest, FewerThanTwoSlotsAskNothingAndBlankSlotsStillAsk) {
    SpeakerMap map;
    for (const auto& one : std::vector<std::vector<Line>>{{}, {{"a", 0}, {"b", 0}}}) {
        auto count = notes::diarize::name_speakers(KEY, one, {}, map);
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, 0u);
    }
    EXPECT_TRUE(peer_.http().requests().empty());

    peer_.script(MODEL, {LlmAnswer::ok("{}")});
    auto count = notes::diarize::name_speakers(KEY, {{" ", 0}, {"", 1000}}, {}, map);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 0u);
    Json body = Json::parse(peer_.bodies(MODEL).at(0));
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "Transcript:\n");
    EXPECT_EQ(map, SpeakerMap{});
}

TEST_F(DiarizePeerTest, FailuresLeaveTheMapAsItWas) {
    std::string long_body = "{\"error\":\"";
    for (int i = 0; i < 400; ++i) long_body += "\xC3\xA9";  // two bytes each
    long_body += "\"}";
    auto raw = [](std::string body, int status = 200) {
        LlmAnswer a;
        a.status = status;
        a.raw_body = std::move(body);
        return a;
    };
    LlmAnswer drop;
    drop.drop = true;
    struct Case {
        const char* name;
        LlmAnswer answer;
        std::string error;  // empty: a count of 0
        bool exact = false;
    } cases[] = {
        {"a slot given as text", LlmAnswer::ok(R"({"speakers":[{"slot":"0","name":"Ana","evidence":"Hi, I'm Ana."}]})"),
         "speaker naming returned unreadable JSON: "},
        {"a negative slot", LlmAnswer::ok(R"({"speakers":[{"slot":-1,"name":"Ana"}]})"),
         "speaker naming returned unreadable JSON: "},
        {"a slot above 32 bits", LlmAnswer::ok(R"({"speakers":[{"slot":4294967296,"name":"Ana"}]})"),
         "speaker naming returned unreadable JSON: "},
        {"a fractional slot", LlmAnswer::ok(R"({"speakers":[{"slot":0.5,"name":"Ana"}]})"),
         "speaker naming returned unreadable JSON: "},
        {"a missing name", LlmAnswer::ok(R"({"speakers":[{"slot":0,"evidence":"Hi"}]})"),
         "speaker naming returned unreadable JSON: missing field `name`", true},
        {"a key twice", LlmAnswer::ok(R"({"speakers":[],"speakers":[]})"), "speaker naming returned unreadable JSON: "},
        {"no speakers", LlmAnswer::ok(R"({"note":"nobody"})"), ""},
        {"429 with a long body", raw(long_body, 429),
         "speaker naming HTTP 429 Too Many Requests: " + long_body.substr(0, 10 + 290 * 2), true},
        {"no content", raw(R"({"candidates":[]})"), "speaker naming returned no content", true},
        {"a body that is not JSON", raw("<html>"), "", false},
        {"no answer", drop, "speaker naming request failed: connection error"},
    };
    for (const auto& c : cases) {
        SpeakerMap map;
        map.ensure_person("p_self", "Me", notes::speakers::Origin::self, std::nullopt);
        const SpeakerMap before = map;
        peer_.http().clear_log();
        peer_.script(MODEL, {c.answer});
        auto count = notes::diarize::name_speakers(KEY, lines, {}, map);
        EXPECT_EQ(peer_.http().requests().size(), 1u) << c.name;
        EXPECT_EQ(map, before) << c.name;
        if (std::string(c.name) == "a body that is not JSON") {
            EXPECT_FALSE(count) << c.name;
        } else if (c.error.empty()) {
            ASSERT_TRUE(count) << c.name << ": " << count.error();
            EXPECT_EQ(*count, 0u);
        } else {
            ASSERT_FALSE(count) << c.name;
            if (c.exact)
                EXPECT_EQ(count.error(), c.error) << c.name;
            else
                EXPECT_TRUE(count.error().starts_with(c.error)) << c.name << ": " << count.error();
        }
    }
}

}  // namespace diarize_test
