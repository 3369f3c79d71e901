#include "app/meeting_commands.hpp"
#include "notes/meeting.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "framework/headless/headless.hpp"
#include "app/index.hpp"
#include "app/startup.hpp"
#include "support/test_support.hpp"

namespace meeting_test {

using commands::Json;

TEST(MeetingSwitchesTest, BeforeTheSetUpHookTheSwitchesChangeNothing) {
    framework::testing::HeadlessApp h(framework::testing::test_description(),
                                      test_support::dispatch_commands(commands::register_meeting_commands));
    EXPECT_EQ(h.invoke("main", "meeting_set_detection", {{"enabled", true}}), Json(nullptr));
    EXPECT_EQ(h.invoke("main", "meeting_set_paused", {{"paused", true}}), Json(nullptr));
    EXPECT_EQ(h.invoke("meetingpill", "meeting_current"), Json(nullptr));
    EXPECT_EQ(h.app().try_state<meeting::MicDetectState>(), nullptr);
}

TEST(MeetingSwitchesTest, TheSwitchesStoreIntoTheStateAndTheCurrentDetectionIsRead) {
    framework::testing::HeadlessApp h(framework::testing::test_description(), [](framework::Builder& b) {
        test_support::dispatch_commands(commands::register_meeting_commands)(b);
        b.setup([](framework::App& app) { app.manage(std::make_shared<meeting::MicDetectState>()); });
    });
    auto& state = h.app().state<meeting::MicDetectState>();
    EXPECT_FALSE(state.enabled->load());
    EXPECT_FALSE(state.paused->load());

    EXPECT_EQ(h.invoke("main", "meeting_set_detection", {{"enabled", true}}), Json(nullptr));
    EXPECT_TRUE(state.enabled->load());
    EXPECT_EQ(h.invoke("main", "meeting_set_paused", {{"paused", true}}), Json(nullptr));
    EXPECT_TRUE(state.paused->load());
    EXPECT_EQ(h.invoke("main", "meeting_set_detection", {{"enabled", false}}), Json(nullptr));
    EXPECT_FALSE(state.enabled->load());

    auto bad = h.invoke("main", "meeting_set_detection", {{"enabled", "yes"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `enabled` for command `meeting_set_detection`: invalid type: string \"yes\", expected a "
              "boolean");
    auto missing = h.invoke("main", "meeting_set_paused");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `paused` for command `meeting_set_paused`: command meeting_set_paused missing required key "
              "paused");

    EXPECT_EQ(h.invoke("pill", "meeting_current"), Json(nullptr));
    {
        std::lock_guard lock(state.current->mutex);
        state.current->info = meeting::MicDetectedInfo{"us.zoom.xos", "Zoom"};
    }
    EXPECT_EQ(h.invoke("pill", "meeting_current"), (Json{{"bundle_id", "us.zoom.xos"}, {"app_name", "Zoom"}}));
    EXPECT_EQ(meeting::to_json(*state.current->info).dump(), R"({"bundle_id":"us.zoom.xos","app_name":"Zoom"})");
}

}  // namespace meeting_test
