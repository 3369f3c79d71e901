#include "dictation/mic.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mic_commands.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace mic_test {

using nlohmann::json;
using platform::audio::Audio;
using platform::audio::FakeAudio;
using test_support::ScopedEnv;
namespace fs = std::filesystem;

// A description: the devices by name (each 16 kHz mono zeros) and the default.
std::string devices(const std::vector<std::string>& names, std::optional<std::string> default_device) {
    json d{{"devices", json::array()}};
    for (const auto& n : names) d["devices"].push_back({{"name", n}, {"id", "id:" + n}, {"rate", 16000}});
    if (default_device) d["default"] = *default_device;
    return d.dump();
}

// Polls `done` (which looks at what another thread did) until it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void reset_watcher_state() {
    {
        std::lock_guard lock(mic::KNOWN_INPUTS.mutex);
        mic::KNOWN_INPUTS.names.reset();
    }
    {
        std::lock_guard lock(mic::LAST_EFFECTIVE.mutex);
        mic::LAST_EFFECTIVE.name.reset();
    }
    mic::CHECKING = false;
    mic::watch::CHANGED = false;
}

class MicTest : public ::testing::Test {
protected:
    MicTest()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          app_(std::make_unique<framework::testing::HeadlessApp>(
              framework::testing::test_description(),
              test_support::dispatch_commands(commands::register_mic_commands))) {
        reset_watcher_state();
        app().add_page_listener("main", "mic:available");
    }
    ~MicTest() override {
        workers::wait_all();
        app_.reset();
        reset_watcher_state();
    }

    framework::App& app() { return app_->app(); }
    settings::Settings stored() { return settings::load(app().data_dir()); }
    void store(const std::function<void(settings::Settings&)>& change) {
        settings::Settings s;
        change(s);
        ASSERT_TRUE(settings::save(app().data_dir(), s));
    }
    std::vector<framework::DeliveredEvent> announced() {
        app_->wait_idle();
        std::vector<framework::DeliveredEvent> out;
        for (auto& e : app_->window("main").events())
            if (e.event == "mic:available") out.push_back(e);
        return out;
    }
    static std::optional<std::string> last_effective() {
        std::lock_guard lock(mic::LAST_EFFECTIVE.mutex);
        return mic::LAST_EFFECTIVE.name;
    }

    test_support::TempDir dir_{"mic"};
    ScopedEnv xdg_;
    FakeAudio fake_{devices({"Built-in"}, "Built-in")};
    platform::Backends<Audio>::Use use_{fake_};
    std::unique_ptr<framework::testing::HeadlessApp> app_;
};

TEST_F(MicTest, TickAnnouncesTheFirstNewDeviceNotPassedOver) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // the baseline
        std::vector<std::string> after;
        std::optional<std::string> default_after;
        std::function<void(settings::Settings&)> prefs;
        std::optional<std::string> announced;  // the event's name
        std::optional<std::string> last;       // LAST_EFFECTIVE afterwards
    };
    auto none = [](settings::Settings&) {};
    const Case cases[] = {
        {"headset plugged in, system switched to it",
         {"Built-in"},
         {"Built-in", "Headset"},
         "Headset",
         none,
         "Headset",
         "Built-in"},
        {"declined before",
         {"Built-in"},
         {"Built-in", "Headset"},
         "Headset",
         [](settings::Settings& s) {
             s.audio.ignored_devices = {"Other", "Headset"};
         },
         std::nullopt,
         "Headset"},
        {"the chosen device itself",
         {"Built-in"},
         {"Built-in", "Headset"},
         "Built-in",
         [](settings::Settings& s) { s.audio.input_device = " Headset "; },
         std::nullopt,
         "Headset"},
        {"two at once: the first in list order",
         {"Built-in"},
         {"USB", "Built-in", "Headset"},
         "Built-in",
         none,
         "USB",
         "Built-in"},
        {"two at once, the first declined",
         {"Built-in"},
         {"USB", "Built-in", "Headset"},
         "Built-in",
         [](settings::Settings& s) { s.audio.ignored_devices = {"USB"}; },
         "Headset",
         "Built-in"},
        {"prompting off",
         {"Built-in"},
         {"Built-in", "Headset"},
         "Headset",
         [](settings::Settings& s) { s.audio.prompt_on_new_device = false; },
         std::nullopt,
         "Headset"},
        {"blank name", {"Built-in"}, {"Built-in", "  "}, "Built-in", none, std::nullopt, "Built-in"},
        {"a device went away", {"Built-in", "Headset"}, {"Built-in"}, "Built-in", none, std::nullopt, "Built-in"},
        {"pinned device in effect",
         {"Built-in", "USB"},
         {"Built-in", "USB", "Headset"},
         "Headset",
         [](settings::Settings& s) { s.audio.input_device = "USB"; },
         "Headset",
         "USB"},
    };
    for (const auto& c : cases) {
        reset_watcher_state();
        app_->window("main").clear_records();
        store(c.prefs);
        fake_.set_description(devices(c.before, "Built-in"));
        diag::Capture log;
        mic::tick(app());  // only the baseline
        EXPECT_TRUE(announced().empty()) << c.what << ": the first check is a baseline";
        fake_.set_description(devices(c.after, c.default_after));
        mic::tick(app());
        auto events = announced();
        if (!c.announced) {
            EXPECT_TRUE(events.empty()) << c.what;
            EXPECT_TRUE(log.all_lines().empty()) << c.what << ": " << testing::PrintToString(log.all_lines());
        } else {
            ASSERT_EQ(events.size(), 1u) << c.what;
            EXPECT_EQ(events[0].payload["name"], *c.announced) << c.what;
            EXPECT_EQ(log.all_lines(),
                      std::vector<std::string>{"out: [mic] new input '" + *c.announced + "' detected (was using '" +
                                               c.last.value_or("?") + "') — asking the user"})
                << c.what;
        }
        EXPECT_EQ(last_effective(), c.last) << c.what;
    }
}

TEST_F(MicTest, AnnouncementPayload) {
    fake_.set_description(devices({"Built-in"}, "Built-in"));
    mic::tick(app());
    fake_.set_description(devices({"Built-in", "Headset"}, "Headset"));
    mic::tick(app());
    auto events = announced();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text,
              R"({"name":"Headset","current":"Built-in","devices":[{"name":"Built-in","is_default":false},)"
              R"({"name":"Headset","is_default":true}]})");

    // Unplugged and plugged in again: new again. Nothing was in effect
    // before (no default device): "current" is null.
    reset_watcher_state();
    app_->window("main").clear_records();
    fake_.set_description(devices({"Headset"}, std::nullopt));
    mic::tick(app());
    fake_.set_description(devices({}, std::nullopt));
    mic::tick(app());  // an empty list changes nothing
    fake_.set_description(devices({"Mic"}, std::nullopt));
    diag::Capture log;
    mic::tick(app());
    events = announced();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"({"name":"Mic","current":null,"devices":[{"name":"Mic","is_default":false}]})");
    EXPECT_EQ(log.all_lines(),
              std::vector<std::string>{"out: [mic] new input 'Mic' detected (was using '?') — asking the user"});
}

TEST_F(MicTest, FailedListingChangesNothing) {
    mic::tick(app());
    fake_.set_description(devices({"Built-in", "Headset"}, "Headset"));
    fake_.fail_listing("server gone");
    mic::tick(app());
    EXPECT_TRUE(announced().empty());
    EXPECT_TRUE(mic::list_input_devices().empty());
    fake_.fail_listing(std::nullopt);
    mic::tick(app());
    EXPECT_EQ(announced().size(), 1u) << "the list was not replaced by the failed check";
}

TEST_F(MicTest, ListenerDrivesTheWatcherThread) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use_clock(clock);
    fake_.set_description(devices({"Built-in", "USB"}, "Built-in"));
    store([](settings::Settings& s) { s.audio.input_device = "USB"; });
    {
        diag::Capture log;
        mic::start_watching(app());
        EXPECT_EQ(log.all_lines(), (std::vector<std::string>{
                                       "out: [mic] baseline: 2 input(s), using 'USB'",
                                       "out: [mic] CoreAudio hot-plug listener active (no polling)",
                                   }));
    }
    EXPECT_EQ(last_effective(), "USB");
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));

    // Nothing changed: the thread sleeps through the beats.
    clock.advance(std::chrono::milliseconds(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clock.sleeps().size(), 1u);
    EXPECT_EQ(clock.sleeping(), 1u);

    // The listener fires 1 s after the start: the flag is read on the next
    // beat (1.5 s), the check runs 600 ms later.
    diag::Capture log;
    fake_.set_description(devices({"Built-in", "USB", "Headset"}, "Headset"));
    EXPECT_TRUE(mic::watch::CHANGED);
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 2 && clock.sleeping() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(500));
    EXPECT_TRUE(mic::watch::CHANGED);
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 3 && clock.sleeping() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(600));
    EXPECT_FALSE(mic::watch::CHANGED);
    EXPECT_TRUE(announced().empty());
    // A change while the check settles does not cut the settling short...
    fake_.set_description(devices({"Built-in", "USB", "Headset", "Webcam"}, "Headset"));
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 4 && clock.sleeping() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(600));
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(eventually([&] { return !announced().empty(); }));
    auto events = announced();
    EXPECT_EQ(events[0].payload["name"], "Headset");
    EXPECT_EQ(events[0].payload["current"], "USB");
    // ...and is not lost: it is read on the next beat (2.25 s) and checked 600 ms later.
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 5 && clock.sleeping() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(150));
    clock.advance(std::chrono::milliseconds(150));
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 6 && clock.sleeping() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(600));
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(eventually([&] { return log.all_lines().size() == 3; }));
    EXPECT_EQ(log.all_lines(), (std::vector<std::string>{
                                   "out: [mic] device list changed — checking for new inputs",
                                   "out: [mic] new input 'Headset' detected (was using 'USB') — asking the user",
                                   "out: [mic] device list changed — checking for new inputs",
                               }));
    EXPECT_EQ(announced().size(), 1u);

    // The thread ends with the application.
    app_.reset();
    ASSERT_TRUE(clock.wait_until_left(std::chrono::seconds(10)));
}

TEST_F(MicTest, WithoutAListenerOnlyTheBaselineIsTaken) {
    fake_.fail_listeners(true);
    fake_.fail_listing("no server");
    diag::Capture log;
    mic::start_watching(app());
    EXPECT_EQ(log.all_lines(),
              (std::vector<std::string>{
                  "out: [mic] baseline: 0 input(s), using 'Built-in'",
                  "err: [mic] could not register the CoreAudio listener — new mics will only be detected after "
                  "your next dictation",
              }));
    std::lock_guard lock(mic::KNOWN_INPUTS.mutex);
    EXPECT_EQ(mic::KNOWN_INPUTS.names, std::vector<std::string>{});
}

TEST_F(MicTest, AtMostOnePostTakeCheckIsPending) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use_clock(clock);
    mic::tick(app());  // baseline
    fake_.set_description(devices({"Built-in", "Headset"}, "Built-in"));
    for (int take = 0; take < 3; ++take) mic::check_after_dictation(app());
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
    EXPECT_EQ(workers::running(), 1u);
    EXPECT_TRUE(announced().empty()) << "nothing before 400 ms";
    clock.advance(std::chrono::milliseconds(400));
    workers::wait_all();
    EXPECT_FALSE(mic::CHECKING);
    EXPECT_EQ(clock.sleeps(), std::vector<clk::Duration>{std::chrono::milliseconds(400)});
    EXPECT_EQ(announced().size(), 1u);
    // Once done, the next take schedules a check again.
    mic::check_after_dictation(app());
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
    clock.advance(std::chrono::milliseconds(400));
    workers::wait_all();
    EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST_F(MicTest, Commands) {
    fake_.set_description(devices({"Built-in", "Headset", "CorvoLinSystemAudio"}, "Headset"));
    auto listed = app_->invoke("main", "list_input_devices");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, json::parse(R"([{"name":"Built-in","is_default":false},{"name":"Headset","is_default":true},
                                       {"name":"CorvoLinSystemAudio","is_default":false}])"));

    store([](settings::Settings& s) {
        s.audio.input_device = "Built-in";
        s.audio.ignored_devices = {"Headset", "USB"};
    });
    struct Step {
        const char* command;
        json args;
        std::string input_device;
        std::vector<std::string> ignored;
        std::string line;
    };
    const Step steps[] = {
        {"keep_input_device",
         {{"declined", " Speaker "}, {"keep", ""}},
         "Built-in",
         {"Headset", "USB", "Speaker"},
         "out: [mic] declined 'Speaker' — pinned '' so macOS can't switch us"},
        {"keep_input_device",
         {{"declined", "USB"}, {"keep", " Built-in "}},
         "Built-in",
         {"Headset", "USB", "Speaker"},
         "out: [mic] declined 'USB' — pinned 'Built-in' so macOS can't switch us"},
        {"keep_input_device",
         {{"declined", ""}, {"keep", "Desk"}},
         "Desk",
         {"Headset", "USB", "Speaker"},
         "out: [mic] declined '' — pinned 'Desk' so macOS can't switch us"},
        {"set_input_device",
         {{"name", " Headset "}},
         "Headset",
         {"USB", "Speaker"},
         "out: [mic] input set to 'Headset'"},
        {"set_input_device", {{"name", ""}}, "", {"USB", "Speaker"}, "out: [mic] input set to system default"},
    };
    for (const auto& s : steps) {
        diag::Capture log;
        auto r = app_->invoke("main", s.command, s.args);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, json(nullptr));
        EXPECT_EQ(stored().audio.input_device, s.input_device) << s.args.dump();
        EXPECT_EQ(stored().audio.ignored_devices, s.ignored) << s.args.dump();
        EXPECT_EQ(log.all_lines(), std::vector<std::string>{s.line});
    }

    // A save that fails answers with its error and prints nothing.
    const fs::path tmp = app().data_dir() / "settings.json.tmp";
    fs::create_directories(tmp);
    diag::Capture log;
    auto saved = mic::set_input_device(app(), "USB");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("settings.json.tmp"), std::string::npos) << saved.error();
    auto kept = app_->invoke("main", "keep_input_device", {{"declined", "X"}, {"keep", "Y"}});
    ASSERT_FALSE(kept);
    EXPECT_TRUE(log.all_lines().empty());
    fs::remove_all(tmp);
    EXPECT_EQ(stored().audio.input_device, "");

    auto bad = app_->invoke("main", "keep_input_device", {{"declined", "X"}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("`keep`"), std::string::npos) << bad.error();
}

}  // namespace mic_test
