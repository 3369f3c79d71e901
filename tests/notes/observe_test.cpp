// Reading meeting windows on fixture element trees and scripted application
// lists, and the speaker-observation log.
#include "notes/observe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "notes/meeting_record.hpp"
#include "notes/speakers.hpp"
#include "platform/fake/apps_fake.hpp"
#include "platform/fake/ax_fake.hpp"
#include "support/test_support.hpp"

namespace observe_test {

using nlohmann::json;
using namespace notes::observe;
using V = std::vector<std::string>;
using platform::apps::RunningApp;

// The accessibility fixture and the running applications, installed together.
struct Desktop {
    explicit Desktop(const json& applications, std::vector<RunningApp> running)
        : ax(std::move(*platform::ax::FakeAx::from_json(json{{"applications", applications}}))),
          use_ax(*ax),
          use_apps(apps) {
        apps.set(std::move(running));
    }
    std::unique_ptr<platform::ax::FakeAx> ax;
    platform::Backends<platform::ax::Ax>::Use use_ax;
    platform::apps::FakeRunningApps apps;
    platform::apps::Use use_apps;
};

json window(const std::string& title, const std::string& doc = "", json children = json::array()) {
    json w{{"AXRole", "AXWindow"}, {"AXTitle", title}, {"AXChildren", children}};
    if (!doc.empty()) w["AXDocument"] = doc;
    return w;
}
json app_with(json windows) { return json{{"AXWindows", windows}}; }
json button(const std::string& label) { return json{{"AXRole", "AXButton"}, {"AXDescription", label}}; }

TEST(ObserveNamesTest, NormalisationTable) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Ana Lopez (Host) (you)", "Ana Lopez"},
        {"  Ana\u00a0\u00a0Lopez \t", "Ana Lopez"},
        {"(you)", std::nullopt},
        {"\u2022 Ana \u00b7", "Ana"},
        {"Ana (Guest)", "Ana"},
        {"Ana (meeting host)", "Ana"},
        {"(external)", std::nullopt},
        {"   ", std::nullopt},
        {",", std::nullopt},
        {"Ana (HOST)(ME)", "Ana"},
        {"Zoë (Presenting)", "Zoë"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalise_name(in), want) << in;
}

TEST(ObserveNamesTest, ParticipantLabelsTable) {
    struct Case {
        std::string label;
        std::optional<std::string> name;
        Described flags;
    };
    const std::vector<Case> cases = {
        {"Ana, unmuted, speaking", "Ana", {false, true, false}},
        {"Myself video, Ben, muted", "Ben", {true, false, true}},
        {"Carla, muted", "Carla", {true, false, false}},
        {"Host, Ana (Host), Video is on, is speaking", "Ana", {false, true, false}},
        {"Ana, MUTED, pinned", "Ana", {true, false, false}},
        {"Ana, unmuted", "Ana", {false, false, false}},
        {"Ana", std::nullopt, {}},
        {"Ana, Ben", std::nullopt, {}},
        {"Ana, muted, Ben", std::nullopt, {}},
        {"muted, speaking", std::nullopt, {}},
        {"Myself video, Ana", std::nullopt, {}},
        {"Myself video, Ana, unmuted", "Ana", {false, false, true}},
        {"muted, Ana", std::nullopt, {}},
        {"(you), muted", std::nullopt, {}},
        {" , Ana ,, muted ", "Ana", {true, false, false}},
    };
    for (const auto& c : cases) {
        const auto got = parse_described(c.label);
        ASSERT_EQ(got.has_value(), c.name.has_value()) << c.label;
        if (!got) continue;
        EXPECT_EQ(got->first, *c.name) << c.label;
        EXPECT_EQ(got->second, c.flags) << c.label;
    }
}

TEST(ObserveNamesTest, LabelsMergePerNameAndTheOneOpenVoiceSpeaks) {
    // A muted label and a speaking one merge: muted only while every label says so.
    const Observation merged = from_labels({"Ana, muted", "Ana, unmuted, speaking", "Toolbar", "Ben, muted"});
    EXPECT_EQ(merged.participants, (V{"Ana", "Ben"}));
    EXPECT_EQ(merged.speaking, V{"Ana"});
    EXPECT_EQ(merged.muted, V{"Ben"});

    // Nobody marked speaking: the only participant neither muted nor the user.
    const Observation inferred = from_labels({"Ana, muted", "Ben, unmuted", "Myself video, Carl, unmuted"});
    EXPECT_EQ(inferred.speaking, V{"Ben"});
    EXPECT_EQ(inferred.self_name, "Carl");
    EXPECT_EQ(inferred.participants, (V{"Ana", "Ben", "Carl"}));

    // Two open voices: nobody is taken as speaking.
    EXPECT_EQ(from_labels({"Ana, unmuted", "Ben, unmuted"}).speaking, V{});
    EXPECT_EQ(from_labels({}), Observation{});
}

TEST(ObserveNamesTest, ClassListsFromTheEnvironment) {
    const std::vector<std::pair<std::optional<std::string>, V>> cases = {
        {std::nullopt, V{"oZRSLe"}}, {"", V{"oZRSLe"}}, {"  ", V{"oZRSLe"}},
        {"a , ,b", (V{"a", "b"})},   {",, ,", V{}},     {"x,x", (V{"x", "x"})},
    };
    for (const auto& [value, want] : cases) {
        test_support::ScopedEnv env("CORVOLIN_MEET_TILE_CLASSES", value);
        EXPECT_EQ(split_env("CORVOLIN_MEET_TILE_CLASSES", {"oZRSLe"}), want) << value.value_or("(unset)");
        EXPECT_EQ(Selectors::for_platform(Platform::meet).tiles, want);
    }
    test_support::ScopedEnv markers("CORVOLIN_MEET_MARKER_CLASSES", std::nullopt);
    EXPECT_EQ(Selectors::for_platform(Platform::meet).markers, V{"kssMZb"});
    test_support::ScopedEnv zoom("CORVOLIN_ZOOM_TILE_CLASSES", "a,b");
    EXPECT_EQ(Selectors::for_platform(Platform::zoom), Selectors{});
}

TEST(ObserveNamesTest, MeetAddressesTable) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://meet.google.com/abc-defg-hij?authuser=0", true},
        {"https://meet.google.com/abc-defg-hij", true},
        {"meet.google.com/abc#x", true},
        {"https://meet.google.com//abc-defg-hij", true},
        {"https://meet.google.com/landing", false},
        {"https://meet.google.com/new", false},
        {"https://meet.google.com/newroom", false},
        {"https://meet.google.com/home?x", false},
        {"https://meet.google.com/_meet/abc", false},
        {"https://meet.google.com/about", false},
        {"https://meet.google.com/ab", false},
        {"https://meet.google.com/", false},
        {"https://meet.google.com", false},
        {"https://meet.google.com/abc.def", false},
        {"https://meet.google.com.example/abc-defg-hij", false},
        {"https://example.com/?next=meet.google.com/landing meet.google.com/xyz-abcd-efg", true},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(is_meet_address(text), want) << text;
}

TEST(ObservePlatformTest, DetectionOrderTable) {
    const json zoom_idle = app_with({window("Zoom Workplace")});
    const json zoom_call = app_with({window("Zoom Meeting")});
    const json zoom_settings = app_with({window("Zoom Meeting - Settings")});
    const json teams_call = app_with({window("Meeting with Ana | Microsoft Teams")});
    const json teams_chat = app_with({window("Chat | Meeting with Ana")});
    const json meet_page = app_with({window("Meet - abc-defg-hij", "https://meet.google.com/abc-defg-hij?authuser=0")});
    const json other_page = app_with({window("News", "https://news.example/")});
    const json landing = app_with({window("Meet", "https://meet.google.com/landing")});
    struct Case {
        std::string what;
        json applications;
        std::vector<RunningApp> running;
        Detected want;
    };
    const std::vector<Case> cases = {
        {"zoom without a call, chrome on a meeting page",
         {{"10", zoom_idle}, {"20", meet_page}},
         {{10, "us.zoom.xos"}, {20, "com.google.Chrome"}},
         {Platform::meet, 20}},
        {"zoom in a call after chrome",
         {{"10", zoom_call}, {"20", meet_page}},
         {{20, "com.google.Chrome"}, {10, "us.zoom.xos"}},
         {Platform::zoom, 10}},
        {"zoom's settings window is no call", {{"10", zoom_settings}}, {{10, "us.zoom.xos"}}, {}},
        {"teams in a call", {{"30", teams_call}}, {{30, "com.microsoft.teams2"}}, {Platform::teams, 30}},
        {"teams chat is no call", {{"30", teams_chat}}, {{30, "com.microsoft.teams"}}, {}},
        {"only the first browser is read",
         {{"20", other_page}, {"21", meet_page}},
         {{20, "com.brave.Browser"}, {21, "com.google.Chrome.beta"}},
         {}},
        {"a landing page is no call", {{"20", landing}}, {{20, "com.google.Chrome"}}, {}},
        {"an application without an identifier is skipped",
         {{"20", meet_page}},
         {{5, ""}, {20, "company.thebrowser.Browser"}},
         {Platform::meet, 20}},
        {"a browser the accessibility bus does not know", json::object(), {{20, "com.google.Chrome"}}, {}},
        {"nothing running", json::object(), {}, {}},
    };
    for (const auto& c : cases) {
        Desktop d(c.applications, c.running);
        EXPECT_EQ(detect_platform(), c.want) << c.what;
    }
}

TEST(ObservePlatformTest, ReadsALabelledWindowAndMeetTiles) {
    const json zoom = app_with({window("Zoom Meeting", "",
                                       {button("Ana, unmuted, speaking"), button("Myself video, Ben, muted"),
                                        button("Carla, muted"), button("Mute")})});
    auto tile = [](const std::string& name, bool speaking, const std::string& label = "") {
        json children = json::array({{{"AXRole", "AXStaticText"}, {"AXValue", name}}});
        if (speaking) children.push_back({{"AXDOMClassList", V{"kssMZb"}}});
        json t{{"AXDOMClassList", V{"oZRSLe"}}, {"AXChildren", children}};
        if (!label.empty()) t["AXDescription"] = label;
        return t;
    };
    const json meet = {
        {"id", "chrome"},
        {"AXWindows",
         {window("Meet", "https://meet.google.com/abc-defg-hij",
                 {tile("Ana (Host)", true), tile("Ben", false, "You"), tile("Ana", false), tile("(you)", true)})}}};
    Desktop d({{"10", zoom}, {"20", meet}}, {});
    const auto read = observe(Platform::zoom, 10, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->speaking, V{"Ana"});
    EXPECT_EQ(read->muted, (V{"Ben", "Carla"}));
    EXPECT_EQ(read->participants, (V{"Ana", "Ben", "Carla"}));
    EXPECT_EQ(read->self_name, "Ben");

    test_support::ScopedEnv m("CORVOLIN_MEET_MARKER_CLASSES", std::nullopt),
        t("CORVOLIN_MEET_TILE_CLASSES", std::nullopt);
    const auto tiles = observe(Platform::meet, 20, Selectors::for_platform(Platform::meet));
    ASSERT_TRUE(tiles);
    EXPECT_EQ(tiles->participants, (V{"Ana", "Ben"}));
    EXPECT_EQ(tiles->speaking, V{"Ana"});
    EXPECT_EQ(tiles->muted, V{});
    EXPECT_EQ(d.ax->by_id("chrome")->sets(), V{"AXManualAccessibility=true"});

    EXPECT_EQ(observe(Platform::zoom, 99, {}), std::nullopt) << "no element for the process";
}

TEST(ObservePlatformTest, PollingSleepsFollowChangesOnTheTestClock) {
    EXPECT_EQ(poll_sleep(std::chrono::milliseconds(10), 0), std::chrono::milliseconds(250));
    EXPECT_EQ(poll_sleep(std::chrono::milliseconds(100), 3), std::chrono::milliseconds(600));
    EXPECT_EQ(poll_sleep(std::chrono::milliseconds(10), 7), std::chrono::milliseconds(250));
    EXPECT_EQ(poll_sleep(std::chrono::milliseconds(10), 8), std::chrono::milliseconds(1200));
    EXPECT_EQ(poll_sleep(std::chrono::milliseconds(300), 9), std::chrono::milliseconds(1800));

    clk::TestClock clock;
    clk::Use use_clock(clock);
    json speaker = {{"id", "ana"}, {"AXRole", "AXButton"}, {"AXDescription", "Ana, unmuted, speaking"}};
    Desktop d({{"10", app_with({window("Zoom Meeting", "", {speaker, button("Ben, unmuted")})})}},
              {{10, "us.zoom.xos"}});
    auto shared = std::make_shared<Shared>();
    auto bytes = std::make_shared<std::atomic<std::uint64_t>>(32 * 1000);
    Poller poller(shared, bytes);

    {
        diag::Capture capture;
        EXPECT_EQ(poller.cycle(), std::chrono::milliseconds(250));
        EXPECT_EQ(capture.out_lines(), V{"[observe] watching zoom for speaker names"});
    }
    EXPECT_EQ(shared->platform, Platform::zoom);
    for (int i = 1; i <= 8; ++i) {
        clock.advance(std::chrono::milliseconds(250));
        EXPECT_EQ(poller.cycle(), std::chrono::milliseconds(i <= 7 ? 250 : 1200)) << "unchanged cycle " << i;
    }
    EXPECT_EQ(d.apps.reads(), 1) << "the platform is detected again only after 10 s";
    bytes->store(32 * 5000);
    d.ax->by_id("ana")->attrs["AXDescription"] = std::string("Ana, muted");  // Ben now talks alone
    EXPECT_EQ(poller.cycle(), std::chrono::milliseconds(250));
    clock.advance(std::chrono::seconds(10));
    poller.cycle();
    EXPECT_EQ(d.apps.reads(), 2);
    {
        std::lock_guard lock(shared->log_mutex);
        EXPECT_EQ(shared->log.readings, (std::vector<Reading>{{{"p1"}, 1000}, {{"p2"}, 5000}}));
    }

    // The call ends: the platform goes back to none and every cycle detects.
    d.apps.set({});
    clock.advance(std::chrono::seconds(10));
    poller.cycle();
    EXPECT_EQ(shared->platform, Platform::none);
    poller.cycle();
    EXPECT_EQ(d.apps.reads(), 4);

    Polling polling(shared);
    EXPECT_EQ(polling.platform(), Platform::none);
    const Log taken = polling.finish();
    EXPECT_EQ(taken.readings.size(), 2u);
    EXPECT_TRUE(shared->stop.load());
    EXPECT_TRUE(shared->log.readings.empty());
}

// ---- The log.

Observation speaking(V names) {
    Observation o;
    o.speaking = names;
    o.participants = names;
    return o;
}

TEST(ObserveLogTest, OnlyChangesOfTheSingleSpeakerAreLogged) {
    Log log;
    EXPECT_TRUE(log.observe(100, speaking({"Ana"})));
    EXPECT_FALSE(log.observe(200, speaking({"Ana", "Ben"})));
    EXPECT_FALSE(log.observe(300, speaking({"Ana"})));
    EXPECT_FALSE(log.observe(350, speaking({})));
    Observation self;
    self.participants = {"Cleo", "Ana"};
    self.self_name = "Cleo";
    EXPECT_FALSE(log.observe(400, self));
    self.self_name = "Dora";
    log.observe(450, self);
    EXPECT_TRUE(log.observe(500, speaking({"Ben"})));
    EXPECT_EQ(log.readings, (std::vector<Reading>{{{"p1"}, 100}, {{"p2"}, 500}}));
    EXPECT_EQ(log.roster, (V{"Ana", "Ben", "Cleo"}));
    EXPECT_EQ(log.self_name, "Cleo") << "the first name the window gave the user stays";
    EXPECT_EQ(log.interner.intern("Ana"), "p1");
    EXPECT_EQ(log.interner.intern("Cleo"), "p3");
    EXPECT_EQ(log.interner.intern("Eve"), "p4");
}

Log logged(std::vector<std::pair<std::string, std::uint64_t>> turns) {
    Log log;
    for (const auto& [name, t] : turns) log.observe(t, speaking({name}));
    return log;
}

TEST(ObserveLogTest, AttributionTable) {
    using Pairs = std::vector<std::pair<std::uint32_t, std::string>>;
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::uint64_t>> turns;
        std::vector<Span> spans;
        Pairs far;
        std::optional<std::string> owner;
    };
    const std::vector<Case> cases = {
        {"overlap decides", {{"Ana", 1000}, {"Ben", 5000}}, {{2000, 4000, 1001}}, {{1001, "Ana"}}, std::nullopt},
        {"the last window has no end", {{"Ana", 1000}, {"Ben", 5000}}, {{3'600'000, 1000, 1000}}, {{1000, "Ben"}}, {}},
        {"a name goes to the slot with the higher score",
         {{"Ana", 0}, {"Ben", 10'000}},
         {{0, 3000, 1000}, {0, 5000, 1001}, {10'000, 1000, 1002}},
         {{1001, "Ana"}, {1002, "Ben"}},
         {}},
        {"owner tie goes to the later name", {{"Ana", 0}, {"Ben", 1000}}, {{0, 2000, 0}}, {}, "Ben"},
        {"microphone slots name the owner only",
         {{"Ana", 0}, {"Ben", 1000}},
         {{0, 900, 3}, {1000, 100, 1000}},
         {{1000, "Ben"}},
         "Ana"},
        {"no readings", {}, {{0, 1000, 0}, {0, 1000, 1000}}, {}, std::nullopt},
        {"spans before the first reading count for nobody", {{"Ana", 5000}}, {{0, 1000, 0}, {0, 1000, 1000}}, {}, {}},
    };
    for (const auto& c : cases) {
        const Log log = logged(c.turns);
        EXPECT_EQ(log.attribute(c.spans), c.far) << c.what;
        EXPECT_EQ(log.owner_name(c.spans), c.owner) << c.what;
    }
}

TEST(ObserveLogTest, NdjsonGolden) {
    Log log = logged({{"Ana \"Nana\" Lopez", 1200}, {"Ben", 3400}});
    EXPECT_EQ(log.to_ndjson("1765900000-0a1f", "zoom", 0),
              "{\"meta\":{\"clock\":\"recording_active_ms\",\"platform\":\"zoom\",\"segment\":0,"
              "\"sessionId\":\"1765900000-0a1f\",\"version\":1}}\n"
              "{\"participant\":{\"name\":\"Ana \\\"Nana\\\" Lopez\",\"pid\":\"p1\"}}\n"
              "{\"participant\":{\"name\":\"Ben\",\"pid\":\"p2\"}}\n"
              "{\"obs\":{\"speaking\":[\"p1\"],\"tMs\":1200}}\n"
              "{\"obs\":{\"speaking\":[\"p2\"],\"tMs\":3400}}\n");
}

TEST(ObserveLogTest, TheFileIsWrittenOnlyUnderARecordedMeetingsId) {
    const std::vector<std::pair<std::string, bool>> ids = {
        {"1765900000-0a1f", true}, {"1-ffff", true},          {"1765900000-0A1F", false},
        {"../x-0a1f", false},      {"1765900000-0a1", false}, {"1765900000-0a1f0", false},
        {"-0a1f", false},          {"12/3-0a1f", false},      {"", false},
    };
    for (const auto& [id, ok] : ids) EXPECT_EQ(is_meeting_id(id), ok) << id;

    test_support::TempDir dir("observe");
    write_file(dir.path(), "1765900000-0a1f", "line\n");
    const auto file = dir.path() / "meetings" / "1765900000-0a1f" / "speakers.observations.ndjson";
    EXPECT_EQ(test_support::read_text(file), "line\n");

    diag::Capture capture;
    write_file(dir.path(), "../../escape-0a1f", "line\n");
    ASSERT_EQ(capture.err_lines().size(), 1u);
    EXPECT_TRUE(capture.err_lines()[0].starts_with("[observe] "));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "meetings" / ".." / ".." / "escape-0a1f"));
}

TEST(ObserveLogTest, AtStopTheLogNamesTheUserAndFarEndSlotsAndIsWritten) {
    using notes::speakers::Origin;
    using notes::speakers::Person;
    test_support::TempDir dir("observe-stop");
    notes::Meeting m;
    m.id = "1765900000-0a1f";
    m.participants = {"Ana"};
    for (auto [slot, at] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0, 0}, {1000, 3000}, {1001, 6000}})
        m.segments.push_back(notes::Segment{at, "words", "en", slot, 0, ""});
    m.speaker_map.people["p_self"] = Person{"", Origin::self, std::nullopt};
    Log log;
    Observation first = speaking({"Ana"});
    first.participants = {"Ana", "Ben", "Cleo"};
    first.self_name = "Cleo";
    log.observe(2500, first);
    log.observe(5500, speaking({"Ben"}));

    diag::Capture capture;
    apply_at_stop(log, "zoom", m, dir.path());
    EXPECT_EQ(m.participants, (V{"Ana", "Ben", "Cleo"}));
    EXPECT_EQ(m.speaker_map.people.at("p_self").name, "Cleo") << "an unnamed user is named";
    EXPECT_EQ(m.speaker_map.people.at("p_dom_1000"), (Person{"Ana", Origin::dom, "zoom"}));
    EXPECT_EQ(m.speaker_map.people.at("p_dom_1001"), (Person{"Ben", Origin::dom, "zoom"}));
    EXPECT_EQ(m.speaker_map.assignments.at("1000").dom, "p_dom_1000");
    EXPECT_EQ(m.speaker_map.assignments.at("1001").dom, "p_dom_1001");
    EXPECT_EQ(capture.out_lines(), (V{"[observe] the meeting window says you are Cleo",
                                      "[observe] zoom: 2 reading(s), 2 of 3 people matched to a voice"}));
    EXPECT_EQ(test_support::read_text(dir / "meetings" / m.id / "speakers.observations.ndjson"),
              log.to_ndjson(m.id, "zoom", 0));

    // A roster without readings: the names join the meeting, no file is written.
    test_support::TempDir quiet("observe-quiet");
    notes::Meeting q;
    q.id = "1765900001-0b2e";
    Log roster_only;
    Observation seen;
    seen.participants = {"Dora"};
    roster_only.observe(10, seen);
    capture.clear();
    apply_at_stop(roster_only, "teams", q, quiet.path());
    EXPECT_EQ(q.participants, V{"Dora"});
    EXPECT_TRUE(q.speaker_map.people.empty());
    EXPECT_EQ(capture.out_lines(), V{});
    EXPECT_FALSE(std::filesystem::exists(quiet / "meetings"));
}

}  // namespace observe_test
