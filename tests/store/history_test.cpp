#include "store/history.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "account/auth.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "account/identity.hpp"
#include "store/collection.hpp"
#include "store/record_list.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;
using history::HistoryEntry;

namespace history_test {

using test_support::read_text;
using test_support::ScopedEnv;

HistoryEntry entry(std::string id, bool deleted = false) {
    return HistoryEntry{id, 5, "raw " + id, "pol " + id, "App", "default", 5, 2, deleted, false};
}

// A signed-out profile in a data directory of its own, a test clock that
// stands still (every append lands in the same millisecond), and a counter
// of the sync requests.
class HistoryTest : public ::testing::Test {
protected:
    HistoryTest() : xdg_("XDG_DATA_HOME", dir_.string()), clock_use_(clock_) {
        app_.app().add_page_listener("main", "history:updated");
    }
    framework::App& app() { return app_.app(); }
    fs::path file() { return *identity::profile_dir(app()) / "history.json"; }
    void write(const std::vector<HistoryEntry>& list) {
        ASSERT_TRUE(store::atomic_write(file(), history::write_list(list)));
    }
    std::size_t updates() {
        app_.wait_idle();
        return app_.window("main").payloads("history:updated").size();
    }
    std::uint64_t now_ms() { return clk::now_ms(); }

    test_support::TempDir dir_{"history"};
    ScopedEnv xdg_;
    test_support::FakeKeyring keyring_;
    clk::TestClock clock_;
    clk::Use clock_use_;
    framework::testing::HeadlessApp app_;
    std::atomic<int> kicks_{0};
    hook::Hook<void(framework::App&)>::Use kick_{collection::CHANGED, [this](framework::App&) { ++kicks_; }};
};

TEST_F(HistoryTest, FirstAppendCreatesTheFile) {
    history::append(app(), "hello wrld", "Hello world.", "Notes", "personal");
    std::string ts = std::to_string(now_ms());
    EXPECT_EQ(read_text(file()), "[\n  {\n    \"id\": \"" + ts + "-0\",\n    \"ts\": " + ts +
                                     ",\n    \"raw\": \"hello wrld\",\n    \"polished\": \"Hello world.\",\n"
                                     "    \"app\": \"Notes\",\n    \"profile\": \"personal\",\n    \"updated_at\": " +
                                     ts + ",\n    \"rev\": 1,\n    \"deleted\": false,\n    \"dirty\": true\n  }\n]");
    EXPECT_EQ(updates(), 1u);
    EXPECT_EQ(kicks_, 1);
}

TEST_F(HistoryTest, TheCapKeepsFiveHundredLiveEntriesAndEveryTombstone) {
    std::vector<HistoryEntry> list;
    for (int i = 0; i < 500; ++i) {
        list.push_back(entry("live-" + std::to_string(i)));
        if (i == 10 || i == 300) list.push_back(entry("dead-" + std::to_string(i), true));
    }
    write(list);
    history::append(app(), "r", "p", "A", "default");
    history::append(app(), "r2", "p2", "A", "default");

    auto after = history::load_all(app());
    ASSERT_EQ(after.size(), 502u);
    EXPECT_EQ(after[0].raw, "r2");
    EXPECT_EQ(after[1].raw, "r");
    EXPECT_EQ(after[2].id, "live-0");
    EXPECT_EQ(after[499].id, "live-497");
    EXPECT_EQ(after[500].id, "dead-10");
    EXPECT_EQ(after[501].id, "dead-300");
    // Both appends landed in the same millisecond with the list at the cap.
    std::string ts = std::to_string(now_ms());
    EXPECT_EQ(after[1].id, ts + "-502");
    EXPECT_EQ(after[0].id, ts + "-503") << "an id already taken is never handed out again";
}

TEST_F(HistoryTest, IdsStayUniqueUnderConcurrentAppends) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) history::append(app(), std::to_string(t), std::to_string(i), "A", "p");
        });
    for (auto& th : threads) th.join();
    auto list = history::load_all(app());
    ASSERT_EQ(list.size(), 40u);
    std::set<std::string> ids;
    for (const auto& e : list) ids.insert(e.id);
    EXPECT_EQ(ids.size(), 40u);
}

TEST_F(HistoryTest, DeleteAndRepolishAffectOnlyLiveEntries) {
    write({entry("a"), entry("dup"), entry("b"), entry("dup"), entry("gone", true)});
    clock_.advance(std::chrono::milliseconds(7));

    history::update_polished(app(), "dup", "new text");
    auto list = history::load_all(app());
    EXPECT_EQ(list[1].polished, "new text");
    EXPECT_EQ(list[1].rev, 3u);
    EXPECT_TRUE(list[1].dirty);
    EXPECT_EQ(list[1].updated_at, now_ms());
    EXPECT_EQ(list[3].polished, "pol dup") << "only the first match is re-polished";

    history::delete_entry(app(), "dup");
    list = history::load_all(app());
    EXPECT_TRUE(list[1].deleted && list[1].dirty);
    EXPECT_TRUE(list[3].deleted && list[3].dirty);
    EXPECT_EQ(list[3].rev, 3u);
    EXPECT_EQ(list[3].raw, "raw dup") << "a tombstone keeps its texts";
    EXPECT_FALSE(history::get(app(), "dup"));
    EXPECT_EQ(history::get(app(), "a")->raw, "raw a");
    EXPECT_EQ(updates(), 2u);
    EXPECT_EQ(kicks_, 2);

    // Nothing live under these ids: no change, no event, no sync request.
    std::string before = read_text(file());
    history::delete_entry(app(), "dup");
    history::delete_entry(app(), "gone");
    history::update_polished(app(), "gone", "x");
    history::update_polished(app(), "nope", "x");
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(updates(), 2u);
    EXPECT_EQ(kicks_, 2);
}

TEST_F(HistoryTest, AFailedSaveIsReportedNotAnnounced) {
    fs::create_directories(file().string() + ".tmp/blocker");  // the temporary file cannot be created
    diag::Capture capture;
    history::append(app(), "r", "p", "A", "default");
    auto lines = capture.err_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[history] save failed: ")) << lines[0];
    EXPECT_EQ(updates(), 0u);
    EXPECT_EQ(kicks_, 0);
}

TEST_F(HistoryTest, ReadingTheFile) {
    auto ok =
        history::parse_list(R"([{"id":"x","ts":1,"raw":"r","polished":"p","app":"A","profile":"d","extra":[1]}])");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[0], (HistoryEntry{"x", 1, "r", "p", "A", "d", 0, 0, false, false}));

    const char* const corrupt[] = {
        R"([{"id":"x","raw":"r","polished":"p","app":"A","profile":"d"}])",          // no ts
        R"([{"id":"x","ts":1,"raw":"r","polished":"p","profile":"d"}])",             // no app
        R"([{"id":"x","ts":-1,"raw":"r","polished":"p","app":"A","profile":"d"}])",  // negative ts
        R"([{"id":"x","ts":1,"raw":"r","polished":"p","app":"A","profile":"d","rev":null}])",
        R"([{"id":"x","id":"y","ts":1,"raw":"r","polished":"p","app":"A","profile":"d"}])",  // key twice
        R"({"id":"x"})",
    };
    for (const char* text : corrupt) EXPECT_FALSE(history::parse_list(text)) << text;

    // A corrupt file is set aside and the next append starts afresh.
    ASSERT_TRUE(store::atomic_write(file(), corrupt[0]));
    diag::Capture capture;
    history::append(app(), "r", "p", "A", "default");
    EXPECT_TRUE(fs::exists(file().string() + ".corrupt"));
    auto list = history::load_all(app());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].id.ends_with("-0"));
}

TEST_F(HistoryTest, SynchronisedForm) {
    HistoryEntry e{"id-1", 42, "raw", "pol", "Mail", "email", 9, 3, false, true};
    std::string text;
    history::record_kind().append_payload(text, e);
    EXPECT_EQ(text, R"({"app":"Mail","polished":"pol","profile":"email","raw":"raw","ts":42})");
    e.raw = "a \"quote\"\n";
    text.clear();
    history::record_kind().append_payload(text, e);
    EXPECT_EQ(text,
              Json({{"app", "Mail"}, {"polished", "pol"}, {"profile", "email"}, {"raw", e.raw}, {"ts", 42}}).dump());

    struct Case {
        Json payload;
        std::uint64_t ts;
        const char* raw;
    };
    const Case cases[] = {
        {Json{{"ts", 7}, {"raw", "x"}}, 7, "x"},
        {Json{{"raw", 5}}, 0, ""},
        {Json{{"ts", -3}, {"raw", "x"}}, 0, "x"},
        {Json{{"ts", 2.5}}, 0, ""},
        {Json{{"ts", "7"}}, 0, ""},
        {Json::array(), 0, ""},
    };
    for (const auto& c : cases) {
        HistoryEntry got = history::record_kind().from_server("srv", c.payload, 11, 4, true);
        EXPECT_EQ(got, (HistoryEntry{"srv", c.ts, c.raw, "", "", "", 11, 4, true, false})) << c.payload.dump();
    }
}

TEST_F(HistoryTest, EachIdentityHasItsOwnHistory) {
    history::append(app(), "signed out", "p", "A", "default");
    ASSERT_TRUE(auth::save(app(), {"tok", Json{{"id", "u1"}}}));
    EXPECT_TRUE(history::load_all(app()).empty());
}

}  // namespace history_test
