// The analysis run after a meeting: real speech recordings through the batch
// speech peer, naming and summary through the language-model peer, and the
// events, lines and stored record each course leaves behind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/notes_commands.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "notes/analysis.hpp"
#include "notes/cloud.hpp"
#include "notes/library.hpp"
#include "peers/batch_speech_peer.hpp"
#include "peers/llm_peer.hpp"
#include "support/test_support.hpp"

namespace analysis_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using notes::Meeting;
using notes::Segment;
using peers::LlmAnswer;

constexpr const char* SONIOX = "sk-soniox-analysis-4e1";
constexpr const char* GEMINI = "gm-analysis-90aa";
constexpr const char* NAMING = "gemini-3.1-flash-lite";
constexpr const char* SUMMARY = "gemini-3.6-flash";

std::string token(std::string text, int speaker, std::uint64_t start) {
    return Json{{"text", text}, {"speaker", speaker}, {"start_ms", start}, {"end_ms", start + 400}, {"language", "en"}}
        .dump();
}
std::string tokens(std::vector<std::string> list) {
    std::string out = "[";
    for (const auto& t : list) out += (out.size() > 1 ? "," : "") + t;
    return out + "]";
}
std::string summary_json(std::string title) {
    return Json{{"title", title},
                {"overview", "<@speaker:0> met <@speaker:1001>."},
                {"key_points", Json::array()},
                {"decisions", Json::array()},
                {"action_items", Json::array()},
                {"participants", Json::array()}}
        .dump();
}

class AnalysisPeerTest : public ::testing::Test {
protected:
    test_support::TempDir dir_{"analysis"};
    test_support::ScopedEnv data_env_{"XDG_DATA_HOME", dir_.string()};
    test_support::ScopedEnv notes_base_{"CORVOLIN_NOTES_BASE", std::nullopt};
    peers::BatchSpeechPeer speech_{SONIOX};
    peers::LlmPeer llm_{GEMINI};
    test_support::ScopedEnv soniox_base_{"CORVOLIN_SONIOX_API_BASE", speech_.base_url()};
    test_support::ScopedEnv gemini_base_{"CORVOLIN_GEMINI_BASE", llm_.base_url()};
    test_support::ScopedEnv soniox_key_{"SONIOX_API_KEY", std::string(" ") + SONIOX + " "};
    test_support::ScopedEnv gemini_key_{"GEMINI_API_KEY", GEMINI};
    clk::TestClock clock_{clk::TestClock::Mode::auto_advance};
    clk::Use use_{clock_};
    // Meeting sync is off (no service address): its worker ends at once.
    decltype(notes::cloud::START_WORKER)::Use start_{notes::cloud::START_WORKER,
                                                     [](framework::App& app, std::function<void(framework::App&)> run) {
                                                         run(app);
                                                         return true;
                                                     }};
    framework::testing::HeadlessApp app_{framework::testing::test_description(),
                                         test_support::dispatch_commands(commands::register_notes_commands)};
    diag::Capture lines_;

    static inline std::vector<std::uint8_t> you_pcm, them_pcm;
    static void SetUpTestSuite() {
        you_pcm = peers::speech_pcm("Hi, I'm Ana. Let us go through the launch plan.", "en-gb");
        them_pcm = peers::speech_pcm("Hello Ana, this is Ben. The plan looks good to me.", "en-us+f3");
    }

    AnalysisPeerTest() {
        for (const char* e : {"notes:analysis", "notes:diarized", "notes:speakers", "notes:summary"})
            app_.app().add_page_listener("main", e);
    }
    void TearDown() override {
        for (const auto& line : lines_.all_lines()) {
            EXPECT_EQ(line.find(SONIOX), std::string::npos) << line;
            EXPECT_EQ(line.find(GEMINI), std::string::npos) << line;
        }
        EXPECT_TRUE(speech_.problems().empty()) << speech_.problems().front();
        EXPECT_TRUE(llm_.problems().empty()) << llm_.problems().front();
        EXPECT_TRUE(speech_.files().empty());
        EXPECT_TRUE(speech_.jobs().empty());
    }

    framework::App& app() { return app_.app(); }
    Meeting stored(const std::string& id) {
        for (auto& m : notes::library_raw(app()))
            if (m.id == id) return m;
        ADD_FAILURE() << "no record " << id;
        return {};
    }
    void put(Meeting m) { ASSERT_TRUE(notes::save(app(), m).has_value()); }
    static Meeting meeting(std::string id, std::vector<Segment> live, std::string title = "Untitled meeting") {
        Meeting m;
        m.id = std::move(id);
        m.title = std::move(title);
        m.started_at = 1700000000;
        m.segments = std::move(live);
        return m;
    }
    void run(const std::string& id, std::vector<std::uint8_t> you, std::vector<std::uint8_t> them) {
        notes::analysis_thread(app(), id, std::move(you), std::move(them), {"Corvo", "launch"});
        ASSERT_TRUE(workers::wait_all_for(60s));
        app_.wait_idle();
    }
    // Each event of the run as one line: "analysis diarizing uploading You", "diarized 3", ...
    std::vector<std::string> events(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : app_.window("main").events()) {
            if (e.payload.value("meeting", "") != id) continue;
            std::string line = e.event.substr(6);
            if (e.event == "notes:analysis") {
                line += " " + e.payload["stage"].get<std::string>();
                for (const char* k : {"detail", "channel", "message"})
                    if (e.payload.contains(k)) line += " " + e.payload[k].get<std::string>();
                EXPECT_EQ(e.payload.size(), 2u + (e.payload.contains("detail") ? 1 : 0) +
                                                (e.payload.contains("channel") ? 1 : 0) +
                                                (e.payload.contains("message") ? 1 : 0));
            } else if (e.event == "notes:diarized") {
                line += " " + std::to_string(e.payload["segments"].size()) + " " +
                        std::to_string(e.payload["done_ms"].get<std::uint64_t>());
            } else if (e.event == "notes:summary") {
                line += " " + e.payload["summary"]["title"].get<std::string>();
            }
            out.push_back(line);
        }
        return out;
    }
    static std::vector<std::string> steps(const std::string& channel) {
        return {"analysis diarizing uploading " + channel, "analysis diarizing transcribing " + channel,
                "analysis diarizing fetching " + channel};
    }
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(AnalysisPeerTest, AStoppedMeetingIsRefinedNamedAndSummarised) {
    put(meeting("1700000000-00a1",
                {{0, "Hi I am Ana", "en", 0, 0, "You"}, {2500, "Hello Ana", "en", 1000, 0, "Speaker 1"}}));
    {
        // A name given during the meeting to the far end's live slot.
        ASSERT_TRUE(notes::update(app(), "1700000000-00a1", [](Meeting& m) {
                        m.speaker_map.apply_user_assignment(1000, "p_user_ben", "Ben");
                    }).has_value());
    }
    speech_.expect_recordings({you_pcm, them_pcm});
    speech_.set_tokens({tokens({token("Hi, I'm Ana.", 2, 0), token(" Yes", 1, 5000), token(" Let us go", 2, 9000),
                                token(" Sure", 3, 12000)}),
                        tokens({token("Hello Ana, this is Ben.", 1, 2500)})});
    llm_.script(NAMING, {LlmAnswer::ok(R"({"speakers":[{"slot":0,"name":"Ana","evidence":"Hi, I'm Ana."}]})")});
    llm_.script(SUMMARY, {LlmAnswer::ok(summary_json("Launch plan"))});

    run("1700000000-00a1", you_pcm, them_pcm);

    EXPECT_EQ(events("1700000000-00a1"),
              (std::vector<std::string>{"analysis diarizing"} + steps("You") + steps("Them") +
               std::vector<std::string>{"diarized 5 12000", "analysis diarizing naming", "speakers",
                                        "analysis summarizing", "summary Launch plan", "analysis done"}));
    EXPECT_EQ(lines_.all_lines(), (std::vector<std::string>{
                                      "out: [notes] refined You: 4 segments",
                                      "out: [notes] refined Them: 1 segments",
                                      "out: [notes] carried the name on slot 1000 forward to 1001",
                                      "out: [notes] named 1 speaker slot(s) from the transcript",
                                      "out: [notes] summary ready: Launch plan",
                                  }));
    Meeting m = stored("1700000000-00a1");
    using Row = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, std::string>;
    std::vector<Row> got;
    for (const auto& s : m.segments) got.emplace_back(s.at_ms, s.slot, s.voice, s.text);
    // Microphone labels 2, 1, 2, 3 settle on slots 0, 1, 0, 3; the far end's 1 on 1001; sorted by start.
    const std::vector<Row> expected = {{0, 0, 2, "Hi, I'm Ana."},
                                       {2500, 1001, 1, "Hello Ana, this is Ben."},
                                       {5000, 1, 1, "Yes"},
                                       {9000, 0, 2, "Let us go"},
                                       {12000, 3, 3, "Sure"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(m.title, "Launch plan");
    ASSERT_TRUE(m.summary);
    EXPECT_EQ(m.summary->overview, "<@speaker:0> met <@speaker:1001>.");
    ASSERT_TRUE(m.speaker_map.resolve(0));
    EXPECT_EQ(m.speaker_map.people.at(*m.speaker_map.resolve(0)).name, "Ana");
    ASSERT_TRUE(m.speaker_map.resolve(1001));
    EXPECT_EQ(m.speaker_map.people.at(*m.speaker_map.resolve(1001)).name, "Ben");

    // The summary was asked with the speaker rows' labels as names.
    const std::string prompt = Json::parse(llm_.bodies(SUMMARY).at(0))["contents"][0]["parts"][0]["text"];
    EXPECT_NE(prompt.find("[0:00] <@speaker:0> ("), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("<@speaker:1001> (Ben): Hello Ana"), std::string::npos) << prompt;
    EXPECT_EQ(Json::parse(speech_.job_bodies().at(0))["context"]["terms"], Json({"Corvo", "launch"}));
}

TEST_F(AnalysisPeerTest, EditsMadeDuringTheRunAreKept) {
    put(meeting("1700000000-00b2", {{0, "hello", "en", 0, 0, "You"}}));
    speech_.set_tokens({tokens({token("Hi, I'm Ana.", 1, 0)}), tokens({token("Hello Ana", 1, 900)})});
    llm_.on_request(NAMING, [this] {
        ASSERT_TRUE(notes::update(app(), "1700000000-00b2", [](Meeting& m) {
                        m.speaker_map.apply_user_assignment(1001, "p_user_cy", "Cy");
                    }).has_value());
    });
    llm_.script(NAMING, {LlmAnswer::ok(R"({"speakers":[{"slot":0,"name":"Ana","evidence":"Hi, I'm Ana."}]})")});
    llm_.on_request(SUMMARY,
                    [this] { ASSERT_TRUE(notes_rename(app(), "1700000000-00b2", "Weekly sync").has_value()); });
    llm_.script(SUMMARY, {LlmAnswer::ok(summary_json("Launch plan"))});

    run("1700000000-00b2", you_pcm, them_pcm);

    Meeting m = stored("1700000000-00b2");
    EXPECT_EQ(m.title, "Weekly sync");
    ASSERT_TRUE(m.summary);
    EXPECT_EQ(m.summary->title, "Launch plan");
    ASSERT_TRUE(m.speaker_map.resolve(1001));
    EXPECT_EQ(*m.speaker_map.resolve(1001), "p_user_cy");
    ASSERT_TRUE(m.speaker_map.resolve(0));
    EXPECT_EQ(*m.speaker_map.resolve(0), "p_llm_0");
    EXPECT_EQ(m.segments.size(), 2u);
}

TEST_F(AnalysisPeerTest, EachCourseReportsItsStagesInOrder) {
    const std::string thousand(1000, 'w');
    auto live = [&](std::size_t chars) {
        return std::vector<Segment>{{0, std::string(chars, 'w'), "en", 0, 0, "You"}};
    };
    auto refined = [](std::size_t chars) { return tokens({token(std::string(chars, 'r'), 1, 0)}); };
    auto fail_upload = [this](std::string a, std::string b) {
        speech_.http().script("POST", "/v1/files",
                              {peers::Reply::json(Json{{"message", a}}.dump(), 500),
                               peers::Reply::json(Json{{"message", b}}.dump(), 500)});
    };
    const std::vector<std::uint8_t> second(32000, 0), short_one(31999, 0);
    const std::string NONE_NAMED = "out: [notes] no speaker names were evidenced in the transcript";
    const std::vector<std::string> naming_and_summary = {"analysis diarizing naming", "analysis summarizing",
                                                         "summary S", "analysis done"};
    struct Case {
        const char* name;
        std::vector<Segment> live;
        std::vector<std::uint8_t> you, them;
        std::function<void()> setup;
        std::vector<std::string> events;
        std::vector<std::string> lines;
        std::string stored_first_text;  // the first stored segment's text afterwards
    } cases[] = {
        {"31,999 and 0 bytes", live(5), short_one, {}, {}, {"analysis skipped"}, {}, std::string(5, 'w')},
        {"no speech key",
         live(5),
         second,
         {},
         [] { ::unsetenv("SONIOX_API_KEY"); },
         {"analysis error No SONIOX_API_KEY configured"},
         {},
         std::string(5, 'w')},
        {"the microphone alone",
         live(5),
         second,
         {},
         [&] { speech_.set_tokens({refined(10)}); },
         std::vector<std::string>{"analysis diarizing"} + steps("You") + std::vector<std::string>{"diarized 1 0"} +
             naming_and_summary,
         {"out: [notes] refined You: 1 segments", NONE_NAMED, "out: [notes] summary ready: S"},
         std::string(10, 'r')},
        {"both channels fail",
         live(5),
         second,
         second,
         [&] { fail_upload("A", "B"); },
         std::vector<std::string>{"analysis diarizing", "analysis diarizing uploading You",
                                  "analysis diarizing uploading Them",
                                  "analysis error You: upload failed (500 Internal Server Error): A; Them: upload "
                                  "failed (500 Internal Server Error): B"},
         {"err: [notes] refining You failed: upload failed (500 Internal Server Error): A",
          "err: [notes] refining Them failed: upload failed (500 Internal Server Error): B"},
         std::string(5, 'w')},
        {"nothing transcribed",
         live(5),
         second,
         {},
         [&] { speech_.set_tokens({"[]"}); },
         std::vector<std::string>{"analysis diarizing"} + steps("You") +
             std::vector<std::string>{"analysis error Nothing could be transcribed from the recording."},
         {"out: [notes] refined You: 0 segments"},
         std::string(5, 'w')},
        {"699 of 1,000 characters",
         live(1000),
         second,
         {},
         [&] { speech_.set_tokens({refined(699)}); },
         std::vector<std::string>{"analysis diarizing"} + steps("You") +
             std::vector<std::string>{"diarized 1 0",
                                      "analysis partial Some of the recording could not be re-processed, so the live "
                                      "transcript was kept."} +
             naming_and_summary,
         {"out: [notes] refined You: 1 segments",
          "err: [notes] refined transcript is short (1 segments vs 1 live) \xE2\x80\x94 keeping the live transcript",
          NONE_NAMED, "out: [notes] summary ready: S"},
         thousand},
        {"700 of 1,000 characters, the microphone failing",
         live(1000),
         second,
         second,
         [&] {
             speech_.set_tokens({refined(700)});
             speech_.http().script("POST", "/v1/files", {peers::Reply::json(R"({"message":"A"})", 500)});
         },
         std::vector<std::string>{"analysis diarizing", "analysis diarizing uploading You"} + steps("Them") +
             std::vector<std::string>{"diarized 1 0"} + naming_and_summary,
         {"err: [notes] refining You failed: upload failed (500 Internal Server Error): A",
          "out: [notes] refined Them: 1 segments",
          "err: [notes] refined with partial failures: You: upload failed (500 Internal Server Error): A", NONE_NAMED,
          "out: [notes] summary ready: S"},
         std::string(700, 'r')},
        {"an empty live transcript",
         {},
         second,
         {},
         [&] { speech_.set_tokens({refined(3)}); },
         std::vector<std::string>{"analysis diarizing"} + steps("You") + std::vector<std::string>{"diarized 1 0"} +
             naming_and_summary,
         {"out: [notes] refined You: 1 segments", NONE_NAMED, "out: [notes] summary ready: S"},
         "rrr"},
        {"no language-model key",
         live(5),
         second,
         {},
         [&] {
             speech_.set_tokens({refined(10)});
             ::unsetenv("GEMINI_API_KEY");
         },
         std::vector<std::string>{"analysis diarizing"} + steps("You") +
             std::vector<std::string>{"diarized 1 0", "analysis done"},
         {"out: [notes] refined You: 1 segments",
          "err: [notes] no GEMINI_API_KEY \xE2\x80\x94 transcript refined, summary skipped"},
         std::string(10, 'r')},
        {"the summary fails",
         live(5),
         second,
         {},
         [&] {
             speech_.set_tokens({refined(10)});
             llm_.script(SUMMARY, {LlmAnswer::error(400, "bad")});
         },
         std::vector<std::string>{"analysis diarizing"} + steps("You") +
             std::vector<std::string>{"diarized 1 0", "analysis diarizing naming", "analysis summarizing",
                                      "analysis error analysis failed (400 Bad Request): bad"},
         {"out: [notes] refined You: 1 segments", NONE_NAMED,
          "err: [notes] summary failed (transcript kept): analysis failed (400 Bad Request): bad"},
         std::string(10, 'r')},
    };
    int n = 0;
    for (auto& c : cases) {
        const std::string id = "1700000100-" + std::to_string(1000 + n++);
        test_support::ScopedEnv soniox("SONIOX_API_KEY", SONIOX), gemini("GEMINI_API_KEY", GEMINI);
        llm_.set_fallback(SUMMARY, LlmAnswer::ok(summary_json("S")));
        llm_.set_fallback(NAMING, LlmAnswer::ok("{}"));
        put(meeting(id, c.live, "Kept title"));
        lines_.clear();
        if (c.setup) c.setup();
        run(id, c.you, c.them);
        EXPECT_EQ(events(id), c.events) << c.name;
        EXPECT_EQ(lines_.all_lines(), c.lines) << c.name;
        Meeting m = stored(id);
        EXPECT_EQ(m.title, "Kept title") << c.name;
        ASSERT_FALSE(m.segments.empty()) << c.name;
        EXPECT_EQ(m.segments[0].text, c.stored_first_text) << c.name;
    }
}

TEST_F(AnalysisPeerTest, AMeetingDeletedMeanwhileIsLeftAloneAndStillSummarised) {
    put(meeting("1700000000-00d4", {{0, "hello", "en", 0, 0, "You"}}));
    ASSERT_TRUE(notes::delete_meeting(app(), "1700000000-00d4").has_value());
    const Meeting tombstone = stored("1700000000-00d4");
    speech_.set_tokens({tokens({token("Hi, I'm Ana.", 1, 0)})});
    llm_.script(SUMMARY, {LlmAnswer::ok(summary_json("Launch plan"))});

    run("1700000000-00d4", you_pcm, {});

    EXPECT_EQ(events("1700000000-00d4"), (std::vector<std::string>{"analysis diarizing"} + steps("You") +
                                          std::vector<std::string>{"diarized 1 0", "analysis summarizing",
                                                                   "summary Launch plan", "analysis done"}));
    EXPECT_EQ(stored("1700000000-00d4"), tombstone);
    // The summary was made from the merged list, without names.
    const std::string prompt = Json::parse(llm_.bodies(SUMMARY).at(0))["contents"][0]["parts"][0]["text"];
    EXPECT_TRUE(prompt.ends_with("[0:00] <@speaker:0>: Hi, I'm Ana.")) << prompt;
    EXPECT_TRUE(llm_.bodies(NAMING).empty());
}

}  // namespace analysis_test
