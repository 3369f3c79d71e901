// Meeting detection on scripted microphone clients and the test clock, and
// the meeting pill's window and commands on the headless backend.
#include "notes/detect.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/meeting_commands.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "platform/fake/apps_fake.hpp"
#include "platform/fake/workspace_fake.hpp"
#include "support/test_support.hpp"

namespace detect_test {

using namespace std::chrono_literals;
using meeting::imp::Detector;
using V = std::vector<std::string>;

TEST(MeetingDetectTest, NamesAndKnownApplications) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"us.zoom.xos", "Zoom"},
        {"US.ZOOM.XOS", "Zoom"},
        {"com.microsoft.teams2", "Microsoft Teams"},
        {"com.google.Chrome", "Google Chrome"},
        {"company.thebrowser.Browser", "Arc"},
        {"com.apple.FaceTime", "FaceTime"},
        {"com.example.meet-now", "Meet now"},
        {"org.tool_box", "Tool box"},
        {"obs", "Obs"},
        {"com.example.ßig", "SSig"},
        {"com.example.élan", "Élan"},
        {"trailing.", "trailing."},
        {"org.Mixed-Case", "Mixed Case"},
    };
    for (const auto& [id, name] : names) EXPECT_EQ(meeting::imp::friendly_name(id), name) << id;

    const std::vector<std::pair<std::string, bool>> known = {
        {"us.zoom.xos", true},
        {"com.microsoft.teams2", true},
        {"com.tinyspeck.slackmacgap", true},
        {"com.cisco.webexmeetingsapp", true},
        {"com.hnc.Discord", true},
        {"com.apple.FaceTime", true},
        {"net.whatsapp.WhatsApp", true},
        {"com.google.Chrome", false},
        {"org.mozilla.firefox", false},
        {"zoom", false},
    };
    for (const auto& [id, want] : known) EXPECT_EQ(meeting::imp::is_known_meeting_app(id), want) << id;
}

TEST(MeetingDetectTest, MicrophoneHoldersAreFilteredAndListedOnce) {
    platform::mic_clients::FakeMicClients mic;
    platform::mic_clients::Use use(mic);
    mic.set({"us.zoom.xos", "com.apple.Safari", "com.apple.FaceTime", "com.apple.siri", "us.zoom.xos",
             "com.corvolin.app", "COM.RAYCAST.MACOS", "com.prakashjoshipax.voiceink", "", "obs", "Obs"});
    EXPECT_EQ(meeting::imp::active_mic_apps(), (V{"us.zoom.xos", "com.apple.FaceTime", "obs", "Obs"}));
    mic.set({});
    EXPECT_EQ(meeting::imp::active_mic_apps(), V{});
}

// A detection thread run tick by tick on the test clock.
struct Ticks {
    Ticks() : use(clock), detector([this] { return holding; }, [this] { return in_call; }) {
        enabled.store(true);
        effects.detected = [this](const meeting::MicDetectedInfo& i) {
            events.push_back("detected " + i.bundle_id + " " + i.app_name);
        };
        effects.ended = [this] { events.push_back("ended"); };
    }
    // `n` ticks, each after its 700 ms sleep; the events they caused.
    V ticks(int n) {
        events.clear();
        for (int i = 0; i < n; ++i) {
            clk::sleep_for(700ms);
            detector.tick(enabled, paused, current, effects);
        }
        return events;
    }
    // Ticks until the first event; how many it took (0: none within `limit`).
    int ticks_to_event(int limit) {
        events.clear();
        for (int i = 1; i <= limit; ++i) {
            clk::sleep_for(700ms);
            detector.tick(enabled, paused, current, effects);
            if (!events.empty()) return i;
        }
        return 0;
    }
    std::optional<std::string> current_id() {
        std::lock_guard lock(current.mutex);
        if (!current.info) return std::nullopt;
        return current.info->bundle_id;
    }

    clk::TestClock clock;
    clk::Use use;
    V holding;
    bool in_call = false;
    std::atomic<bool> enabled{false}, paused{false};
    meeting::CurrentDetection current;
    meeting::imp::Effects effects;
    V events;
    Detector detector;
};

TEST(MeetingDetectTest, HoldThresholds) {
    {
        Ticks r;
        r.holding = {"us.zoom.xos"};
        EXPECT_EQ(r.ticks_to_event(20), 4) << "seen at 0, held 0.7, 1.4, then 2.1 s";
        EXPECT_EQ(r.events, V{"detected us.zoom.xos Zoom"});
        EXPECT_EQ(r.current_id(), "us.zoom.xos");
        EXPECT_EQ(r.ticks(20), V{}) << "one announcement per hold";
    }
    {
        Ticks r;
        r.holding = {"com.example.recorder"};
        EXPECT_EQ(r.ticks_to_event(30), 13) << "first held 8.4 s on the 13th tick";
        EXPECT_EQ(r.events, V{"detected com.example.recorder Recorder"});
    }
    {
        Ticks r;
        r.in_call = true;
        r.holding = {"com.example.recorder"};
        EXPECT_EQ(r.ticks_to_event(30), 4) << "a platform in a call makes any application a meeting's";
    }
    {
        Ticks r;
        r.holding = {"us.zoom.xos"};
        EXPECT_EQ(r.ticks(2), V{});  // held 0.7 s when last seen: about a second in all
        r.holding = {};
        EXPECT_EQ(r.ticks(3), V{"ended"});
        EXPECT_EQ(r.current_id(), std::nullopt);
    }
}

TEST(MeetingDetectTest, TwoApplicationsEndTogether) {
    Ticks r;
    r.holding = {"us.zoom.xos", "com.hnc.Discord"};
    EXPECT_EQ(r.ticks(4), (V{"detected us.zoom.xos Zoom", "detected com.hnc.Discord Discord"}));
    EXPECT_EQ(r.current_id(), "com.hnc.Discord") << "the last announcement stays current";
    r.holding = {"com.hnc.Discord"};
    EXPECT_EQ(r.ticks(3), V{});
    r.holding = {};
    EXPECT_EQ(r.ticks(2), V{"ended"});
}

TEST(MeetingDetectTest, QuietPeriodSurvivesAPauseAndSleep) {
    Ticks r;
    r.holding = {"us.zoom.xos"};
    EXPECT_EQ(r.ticks_to_event(10), 4);
    // A recording pauses detection: holds are forgotten, the quiet period is not.
    r.paused.store(true);
    EXPECT_EQ(r.ticks(10), V{});
    r.paused.store(false);
    // Still capturing: announced again only once 300 s have passed since the
    // announcement and a new hold of 1.5 s has been timed after them.
    const int ticks = r.ticks_to_event(600);
    const double since = 0.7 * (10 + ticks);  // seconds since the announcement
    EXPECT_GE(since, 300.0 + 1.5);
    EXPECT_LT(since, 300.0 + 1.5 + 0.7 + 0.7);

    // Switched off while Zoom captures: no event, and the current detection stays.
    r.enabled.store(false);
    r.holding = {};
    EXPECT_EQ(r.ticks(5), V{});
    EXPECT_EQ(r.current_id(), "us.zoom.xos");
    r.enabled.store(true);
    EXPECT_EQ(r.ticks(2), V{}) << "the next enabled tick finds nothing held before";

    // Waking from sleep re-arms, and the quiet period still holds back a
    // meeting announced minutes ago.
    Ticks w;
    w.holding = {"us.zoom.xos"};
    EXPECT_EQ(w.ticks_to_event(10), 4);
    {
        diag::Capture capture;
        w.clock.advance(60s);
        EXPECT_EQ(w.ticks(3), V{});
        EXPECT_EQ(capture.out_lines(), V{"[meeting] woke from sleep — re-arming detection"});
    }
    w.clock.advance(250s);  // a second sleep: the quiet period is over now
    EXPECT_EQ(w.ticks_to_event(10), 5) << "the first tick re-arms, the hold is timed from the second";
    EXPECT_EQ(w.events, V{"detected us.zoom.xos Zoom"});
}

// ---- The pill.

TEST(MeetingPillTest, PlacementAreaAndPassThrough) {
    EXPECT_EQ(meeting::pill_position(0, 0, 2560, 400), (meeting::PhysicalPoint{1080, 12}));
    EXPECT_EQ(meeting::pill_position(-1920, 100, 1921, 400), (meeting::PhysicalPoint{-1920 + 760, 112}));
    EXPECT_EQ(meeting::clickable_area(1080, 12, 2.0, {10, 5, 100, 30}), (meeting::Area{1100, 22, 1300, 82}));

    const meeting::Area area{1100, 22, 1300, 82};
    using P = std::pair<double, double>;
    struct Step {
        std::optional<P> cursor;
        bool send;
        bool take;
    };
    // Edges belong to the area; three ticks outside let clicks through.
    const std::vector<Step> steps = {
        {P{0, 0}, true, true},  {P{1100, 22}, false, true},  {P{1300, 82}, false, true}, {P{1301, 82}, false, true},
        {P{0, 0}, false, true}, {std::nullopt, true, false}, {P{1200, 50}, true, true},  {P{0, 0}, false, true},
        {P{0, 0}, false, true}, {P{0, 0}, true, false},      {P{0, 0}, false, false},
    };
    meeting::PassThrough pass;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(pass.tick(area, steps[i].cursor), steps[i].send) << "tick " << i;
        EXPECT_EQ(pass.take(), steps[i].take) << "tick " << i;
    }
    // Without a declared box nothing is inside.
    meeting::PassThrough none;
    EXPECT_TRUE(none.tick(std::nullopt, P{1200, 50}));
    EXPECT_FALSE(none.tick(std::nullopt, P{1200, 50}));
    EXPECT_TRUE(none.tick(std::nullopt, P{1200, 50}));
    EXPECT_FALSE(none.take());
    none.reset();
    EXPECT_TRUE(none.tick(std::nullopt, P{1200, 50})) << "sent again after the pill was hidden";

    EXPECT_EQ(meeting::pill_shape(meeting::HitRect{10.5, 5, 100, 30.2}),
              (std::vector<framework::InputRect>{{10, 5, 101, 31}}));
    EXPECT_EQ(meeting::pill_shape(std::nullopt), std::vector<framework::InputRect>{});
}

struct PillApp {
    PillApp()
        : use_ws(ws),
          h(framework::testing::test_description(),
            test_support::dispatch_commands(commands::register_meeting_commands)) {
        ws.set_screens(std::vector{platform::workspace::FakeWorkspace::screen(0, 0, 2560, 1440)});
    }
    platform::workspace::FakeWorkspace ws;
    platform::workspace::Use use_ws;
    framework::testing::HeadlessApp h;
};

TEST(MeetingPillTest, ShowHideAndTheHitBoundsCommands) {
    PillApp p;
    auto& pill = p.h.window("meetingpill");
    meeting::set_detect_pill(p.h.app(), true);
    p.h.wait_idle();
    EXPECT_TRUE(pill.is_visible());
    EXPECT_TRUE(pill.is_always_on_top());
    EXPECT_TRUE(pill.ignores_cursor_events());
    EXPECT_TRUE(meeting::PILL_VISIBLE.load());
    const double width = pill.outer_size().width;
    EXPECT_EQ(pill.outer_position().x, static_cast<int>(2560 - width) / 2);
    EXPECT_EQ(pill.outer_position().y, 12);

    EXPECT_EQ(
        p.h.invoke("meetingpill", "set_overlay_hit_bounds", {{"x", 10}, {"y", 5.5}, {"width", 100}, {"height", 30}}),
        commands::Json(nullptr));
    {
        std::lock_guard lock(meeting::HIT.mutex);
        EXPECT_EQ(meeting::HIT.rect, (meeting::HitRect{10, 5.5, 100, 30}));
    }
    const auto bad =
        p.h.invoke("meetingpill", "set_overlay_hit_bounds", {{"x", 10}, {"y", "5"}, {"width", 1}, {"height", 1}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("invalid args `y` for command `set_overlay_hit_bounds`"), std::string::npos);
    EXPECT_FALSE(p.h.invoke("meetingpill", "set_overlay_hit_bounds", {{"x", 1}, {"y", 1}, {"width", 1}}));
    EXPECT_EQ(p.h.invoke("meetingpill", "clear_overlay_hit_bounds"), commands::Json(nullptr));
    {
        std::lock_guard lock(meeting::HIT.mutex);
        EXPECT_EQ(meeting::HIT.rect, std::nullopt);
    }
    meeting::set_hit_bounds(meeting::HitRect{1, 2, 3, 4});
    EXPECT_EQ(p.h.invoke("meetingpill", "meeting_pill_close"), commands::Json(nullptr));
    p.h.wait_idle();
    EXPECT_FALSE(pill.is_visible());
    EXPECT_FALSE(meeting::PILL_VISIBLE.load());
    std::lock_guard lock(meeting::HIT.mutex);
    EXPECT_EQ(meeting::HIT.rect, std::nullopt) << "every hide clears the box";
}

TEST(MeetingPillTest, TheNotetakerOpensFromAMinimisedMainWindow) {
    PillApp p;
    auto& main = p.h.window("main");
    p.h.app().add_page_listener("main", "meeting:open-notetaker");
    p.h.on_main([&] {
        main.show();
        main.minimize();
    });
    meeting::set_detect_pill(p.h.app(), true);
    p.h.wait_idle();
    main.clear_records();
    EXPECT_EQ(p.h.invoke("meetingpill", "meeting_open_notetaker"), commands::Json(nullptr));
    p.h.wait_idle();
    EXPECT_FALSE(p.h.window("meetingpill").is_visible());
    EXPECT_TRUE(main.is_visible());
    EXPECT_FALSE(main.is_minimized());
    EXPECT_TRUE(main.is_focused());
    EXPECT_EQ(main.payloads("meeting:open-notetaker").size(), 1u);
}

TEST(MeetingPillTest, ThePassThroughThreadFollowsThePointerAndSleepsWhileHidden) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use_clock(clock);
    auto app = std::make_unique<PillApp>();
    PillApp& p = *app;
    auto& pill = p.h.window("meetingpill");
    meeting::spawn_passthrough(p.h.app());
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::minutes(10)) << "a hidden pill is not ticked";

    meeting::set_detect_pill(p.h.app(), true);
    p.h.wait_idle();
    meeting::set_hit_bounds(meeting::HitRect{10, 5, 100, 30});
    const auto at = pill.outer_position();
    // One 50 ms tick: the sleep ends, the tick runs, the next sleep begins.
    auto tick = [&] {
        ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
        const auto asked = clock.sleeps().size();
        clock.advance(50ms);
        for (int i = 0; i < 5000 && !(clock.sleeps().size() > asked && clock.sleeping() == 1); ++i)
            std::this_thread::sleep_for(1ms);
        p.h.wait_idle();
    };
    tick();  // woken by the show
    p.ws.set_cursor(platform::workspace::Point{at.x + 50.0, at.y + 20.0});
    tick();
    EXPECT_EQ(pill.input_region(), (std::vector<framework::InputRect>{{10, 5, 100, 30}})) << "takes clicks in the box";
    p.ws.set_cursor(platform::workspace::Point{at.x + 500.0, at.y + 140.0});
    tick();
    tick();
    EXPECT_TRUE(pill.input_region().has_value()) << "two ticks outside still take clicks";
    tick();
    EXPECT_TRUE(pill.ignores_cursor_events()) << "the third lets them through";

    meeting::set_detect_pill(p.h.app(), false);
    p.h.wait_idle();
    tick();
    EXPECT_EQ(clock.sleeps().back(), std::chrono::minutes(10));

    // The thread ends with the application; it must have left the clock
    // before the clock goes.
    app.reset();
    ASSERT_TRUE(clock.wait_until_left(std::chrono::seconds(10)));
}

// The detection thread on the test clock: while nothing holds the microphone
// it waits for the server's next change instead of ticking, and comes back on
// the beat it would have kept.
TEST(MeetingDetectTest, TheThreadWaitsForAChangeWhileNothingIsHeld) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use_clock(clock);
    platform::mic_clients::FakeMicClients mic;
    platform::mic_clients::Use use_mic(mic);
    mic.report_changes(true);
    auto app = std::make_unique<PillApp>();
    PillApp& p = *app;
    auto& pill = p.h.window("meetingpill");
    p.h.app().add_page_listener("meetingpill", "meeting:detected");
    p.h.app().add_page_listener("meetingpill", "meeting:ended");
    auto enabled = std::make_shared<std::atomic<bool>>(true);
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto current = std::make_shared<meeting::CurrentDetection>();
    diag::Capture capture;
    meeting::imp::spawn(p.h.app(), enabled, paused, current);

    // Waits until the thread has come to rest again, past the sleeps it had
    // asked for and the lists it had read: in its next sleep, or waiting for
    // the server.
    auto rest = [&](std::size_t sleeps, int reads, bool waiting) {
        for (int i = 0; i < 5000; ++i) {
            if (waiting ? mic.reads() > reads && mic.waiting() == 1 && clock.sleeping() == 0
                        : clock.sleeps().size() > sleeps && clock.sleeping() == 1)
                return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << (waiting ? "never waited for the server" : "never slept");
    };
    // Moves the clock, or scripts the server, and waits for the thread.
    auto then = [&](const std::function<void()>& act, bool waiting) {
        const std::size_t sleeps = clock.sleeps().size();
        const int reads = mic.reads();
        act();
        rest(sleeps, reads, waiting);
    };
    auto tick = [&](bool waiting = false) { then([&] { clock.advance(700ms); }, waiting); };
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
    tick(true);
    EXPECT_EQ(mic.reads(), 1);
    clock.advance(60s);  // a minute with nothing held: no tick
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(mic.reads(), 1);
    EXPECT_EQ(mic.waiting(), 1);

    // Zoom starts recording 60.3 s after the last tick: the next tick is the
    // one 60.9 s after it, on the old beat, and it is no wake from sleep.
    clock.advance(300ms);
    then([&] { mic.set({"us.zoom.xos"}); }, false);
    EXPECT_EQ(clock.sleeps().back(), 600ms);
    then([&] { clock.advance(600ms); }, false);
    for (int i = 0; i < 3; ++i) tick();
    p.h.wait_idle();
    EXPECT_EQ(mic.reads(), 5);
    EXPECT_EQ(pill.payloads("meeting:detected"),
              std::vector<nlohmann::json>{nlohmann::json({{"bundle_id", "us.zoom.xos"}, {"app_name", "Zoom"}})})
        << "on the fourth tick that saw the hold";
    mic.set({});
    tick(true);
    p.h.wait_idle();
    EXPECT_EQ(pill.payloads("meeting:ended").size(), 1u);
    EXPECT_EQ(capture.out_lines(), V{});

    // The machine sleeps while the thread waits: the tick after the change
    // still tells.
    clock.jump_wall(60s);
    then([&] { mic.set({"com.example.recorder"}); }, false);
    tick();
    EXPECT_EQ(capture.out_lines(), V{"[meeting] woke from sleep — re-arming detection"});

    app.reset();
    ASSERT_TRUE(clock.wait_until_left(std::chrono::seconds(10)));
}

}  // namespace detect_test
