// The pinned lane phrases: file form, record, lookup with its hit count,
// forget, the cap and the three commands.
#include "voice/intent_corrections.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>

#include "app/intent_commands.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace intent_corrections_test {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using voice::Intent;
using voice::corrections::Correction;

class IntentCorrectionsTest : public ::testing::Test {
protected:
    IntentCorrectionsTest()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          app_(framework::testing::test_description(),
               test_support::dispatch_commands(commands::register_intent_commands)) {}
    ~IntentCorrectionsTest() override { workers::wait_all(); }

    framework::App& app() { return app_.app(); }
    fs::path file() { return app().data_dir() / "profiles" / "local" / "intent_corrections.json"; }
    std::vector<Correction> stored() {
        auto r = voice::corrections::parse(test_support::read_text(file()));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::vector<Correction>{};
    }
    void put(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    void advance_seconds(int s) { clock_.advance(std::chrono::seconds(s)); }

    test_support::TempDir dir_{"intents"};
    ScopedEnv xdg_, home_;
    test_support::FakeKeyring keyring_;
    clk::TestClock clock_;
    clk::Use use_clock_{clock_};
    framework::testing::HeadlessApp app_;
};

TEST_F(IntentCorrectionsTest, RecordPinsRepinsInPlaceAndWritesTheFileForm) {
    diag::Capture cap;
    ASSERT_TRUE(voice::corrections::record(app(), "Send it!", Intent::execute));
    const auto t0 = stored().at(0).ts;
    advance_seconds(5);
    ASSERT_TRUE(voice::corrections::record(app(), "note this", Intent::memory));
    advance_seconds(5);
    ASSERT_TRUE(voice::corrections::record(app(), "send   IT", Intent::write));
    auto list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (Correction{"send it", Intent::write, t0 + 10, 0}));  // same place, new lane and time
    EXPECT_EQ(list[1].phrase, "note this");
    EXPECT_EQ(cap.out_lines(),
              (std::vector<std::string>{"[intent] correction recorded \u2192 execute (1 pinned phrases)",
                                        "[intent] correction recorded \u2192 memory (2 pinned phrases)",
                                        "[intent] correction recorded \u2192 write (2 pinned phrases)"}));
    EXPECT_EQ(
        test_support::read_text(file()),
        "[\n  {\n    \"phrase\": \"send it\",\n    \"intent\": \"write\",\n    \"ts\": " + std::to_string(t0 + 10) +
            ",\n    \"hits\": 0\n  },\n  {\n    \"phrase\": \"note this\",\n    \"intent\": \"memory\",\n"
            "    \"ts\": " +
            std::to_string(t0 + 5) + ",\n    \"hits\": 0\n  }\n]");
    EXPECT_EQ(voice::corrections::record(app(), "?!", Intent::execute).error(), "nothing to correct");
}

TEST_F(IntentCorrectionsTest, TheCapKeepsTheFiveHundredNewest) {
    std::vector<Correction> many;
    for (int i = 0; i < 500; ++i) many.push_back({"p" + std::to_string(i), Intent::write, 1000u + i % 7, 0});
    many[3].ts = 1;  // the oldest
    {
        auto guard = store::lock();
        ASSERT_TRUE(voice::corrections::save(app(), many));
    }
    ASSERT_TRUE(voice::corrections::record(app(), "brand new", Intent::execute));
    auto list = stored();
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front().phrase, "brand new");  // newest first after the cap sorted
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const Correction& c) { return c.phrase == "p3"; }));
    // Equal times keep their order: p6 and p13 both have ts 1006.
    auto pos = [&](const char* p) {
        return std::find_if(list.begin(), list.end(), [&](const Correction& c) { return c.phrase == p; }) -
               list.begin();
    };
    EXPECT_LT(pos("p6"), pos("p13"));
    ASSERT_TRUE(voice::corrections::record(app(), "another", Intent::execute));
    EXPECT_EQ(stored().size(), 500u);
}

TEST_F(IntentCorrectionsTest, LookupAnswersAtOnceAndCountsTheHitLater) {
    put(R"([{"phrase":"send it","intent":"execute"},["send it","memory",7,9]])");
    EXPECT_EQ(voice::corrections::lookup(app(), "Send it."), Intent::execute);
    EXPECT_EQ(voice::corrections::lookup(app(), "unknown"), std::nullopt);
    EXPECT_EQ(voice::corrections::lookup(app(), "..."), std::nullopt);
    workers::wait_all();
    auto list = stored();
    EXPECT_EQ(list[0], (Correction{"send it", Intent::execute, 0, 1}));  // zeros written out, hit counted once
    EXPECT_EQ(list[1].hits, 9u);

    put(R"([{"phrase":"max","intent":"write","ts":3,"hits":18446744073709551615}])");
    voice::corrections::bump_hits(app(), "max");
    EXPECT_EQ(stored()[0].hits, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(IntentCorrectionsTest, ForgetRemovesEveryCopyAndWritesNothingWhenAbsent) {
    put(R"([{"phrase":"a b","intent":"write"},{"phrase":"c","intent":"write"},{"phrase":"a b","intent":"memory"}])");
    ASSERT_TRUE(voice::corrections::forget(app(), "A, b"));
    ASSERT_EQ(stored().size(), 1u);
    const auto before = fs::last_write_time(file());
    const std::string bytes = test_support::read_text(file());
    ASSERT_TRUE(voice::corrections::forget(app(), "nothing pinned"));
    EXPECT_EQ(test_support::read_text(file()), bytes);
    EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(IntentCorrectionsTest, ACorruptFileIsSetAsideAndTheNextRecordWritesOnlyTheNewPin) {
    put(R"([{"phrase":"x","intent":"Execute"}])");  // a lane outside the five names
    diag::Capture cap;
    EXPECT_TRUE(voice::corrections::load(app()).empty());
    EXPECT_TRUE(fs::exists(file().string() + ".corrupt"));
    ASSERT_FALSE(cap.err_lines().empty());
    EXPECT_TRUE(cap.err_lines()[0].starts_with("[intent-corrections] "));
    ASSERT_TRUE(voice::corrections::record(app(), "send it", Intent::execute));
    auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].phrase, "send it");
}

TEST_F(IntentCorrectionsTest, CommandsThroughTheBridge) {
    using nlohmann::json;
    diag::Capture cap;
    EXPECT_EQ(*app_.invoke("main", "get_intent_corrections"), json::array());
    EXPECT_TRUE(cap.all_lines().empty());
    EXPECT_EQ(*app_.invoke("main", "correct_intent", {{"text", "ship it"}, {"intent", "execute"}}), json(nullptr));
    auto bad = app_.invoke("main", "correct_intent", {{"text", "ship it"}, {"intent", "Execute"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `intent` for command `correct_intent`: ")) << bad.error();
    auto list = *app_.invoke("main", "get_intent_corrections");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["phrase"], "ship it");
    EXPECT_EQ(list[0]["intent"], "execute");
    EXPECT_EQ(*app_.invoke("main", "forget_intent_correction", {{"text", "Ship it!"}}), json(nullptr));
    EXPECT_EQ(*app_.invoke("main", "get_intent_corrections"), json::array());
}

}  // namespace intent_corrections_test
