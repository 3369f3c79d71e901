// Learning a rule, counting use and ranking rows, on a headless application
// whose profile directory lives in a temporary directory.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include "account/identity.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"

namespace dictionary_ops_test {

using dictionary::DictEntry;
using dictionary::Source;
namespace fs = std::filesystem;

class DictionaryOpsTest : public ::testing::Test {
protected:
    DictionaryOpsTest()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          app_(framework::testing::test_description()) {
        app().add_page_listener("main", "dictionary:updated");
    }
    ~DictionaryOpsTest() override { workers::wait_all(); }
    framework::App& app() { return app_.app(); }
    void store(const std::vector<DictEntry>& rows) { ASSERT_TRUE(dictionary::save(app(), rows)); }
    std::size_t updates() {
        app_.wait_idle();
        return app_.window("main").payloads("dictionary:updated").size();
    }

    test_support::TempDir dir_{"dictops"};
    test_support::ScopedEnv xdg_, home_;
    framework::testing::HeadlessApp app_;
};

DictEntry row(std::string id, std::string word, std::optional<std::string> replacement = std::nullopt) {
    DictEntry e;
    e.id = std::move(id);
    e.word = std::move(word);
    e.replacement = std::move(replacement);
    e.rev = 1;
    return e;
}

TEST_F(DictionaryOpsTest, LearnAddsThenUpdatesARule) {
    clk::TestClock clock;
    clk::Use use(clock);
    EXPECT_EQ(dictionary::learn(app(), "  ", "the"), std::unexpected(std::string("empty correction")));
    EXPECT_EQ(updates(), 0u);

    ASSERT_TRUE(dictionary::learn(app(), " teh ", "the"));
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].word, "teh");
    EXPECT_EQ(rows[0].replacement, std::optional<std::string>("the"));
    EXPECT_EQ(rows[0].source, Source::manual);
    EXPECT_EQ(rows[0].rev, 1u);
    EXPECT_TRUE(rows[0].dirty);
    EXPECT_EQ(rows[0].ts, clk::now_ms());
    EXPECT_EQ(rows[0].id, std::to_string(clk::now_ms()) + "-0");
    EXPECT_EQ(updates(), 1u);

    ASSERT_TRUE(dictionary::learn(app(), "TEH", "The"));
    rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].replacement, std::optional<std::string>("The"));
    EXPECT_EQ(rows[0].rev, 2u);
    // The same rule once more: saved and announced all the same.
    ASSERT_TRUE(dictionary::learn(app(), "teh", "The"));
    EXPECT_EQ(updates(), 3u);
    EXPECT_EQ(dictionary::load_all(app())[0].rev, 2u) << "unchanged content keeps its revision";
}

TEST_F(DictionaryOpsTest, LearnLeavesPlainTermsAndTombstonesAlone) {
    DictEntry gone = row("g", "teh", "tea");
    gone.deleted = true;
    store({row("p", "teh"), gone});
    ASSERT_TRUE(dictionary::learn(app(), "teh", "the"));
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "p");
    EXPECT_EQ(rows[0].replacement, std::nullopt);
    EXPECT_EQ(rows[1].word, "teh");
    EXPECT_EQ(rows[1].replacement, std::optional<std::string>("the"));
    EXPECT_EQ(rows[2], gone) << "a tombstone stays as it was";
}

TEST_F(DictionaryOpsTest, LearnReportsAFailedSaveWithoutAnnouncing) {
    auto profile = identity::profile_dir(app());
    ASSERT_TRUE(profile);
    fs::create_directories(dictionary::file_in(*profile).string() + ".tmp");  // the write cannot start
    auto r = dictionary::learn(app(), "teh", "the");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("create ")) << r.error();
    EXPECT_EQ(updates(), 0u);
}

TEST_F(DictionaryOpsTest, HasCorrectionFoldsOnlyAsciiLetters) {
    DictEntry gone = row("3", "gone", "x");
    gone.deleted = true;
    store({row("1", " Teh ", "the"), row("2", "\xc3\x89t\xc3\xa9", "summer"), gone, row("4", "plain")});
    struct Case {
        const char* from;
        const char* to;
        bool want;
    };
    const Case cases[] = {
        {"teh", "THE", true},
        {"Teh", "the", true},
        {" teh", "the", false},
        {"\xc3\x89t\xc3\xa9", "summer", true},
        {"\xc3\xa9t\xc3\xa9", "summer", false},
        {"gone", "x", false},
        {"plain", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dictionary::has_correction(app(), c.from, c.to), c.want) << c.from;
}

TEST_F(DictionaryOpsTest, BumpUsageCountsSubstringsOfEveryRow) {
    clk::TestClock clock;
    clk::Use use(clock);
    DictEntry art = row("1", "art");
    DictEntry gonna = row("2", "gonna", "going to");
    DictEntry tomb = row("3", "now");
    tomb.deleted = true;
    DictEntry full = row("4", "START");
    full.frequency_used = std::numeric_limits<std::uint32_t>::max();
    DictEntry idle = row("5", "absent");
    store({art, gonna, tomb, full, idle});
    diag::Capture cap;
    dictionary::bump_usage(app(), "Start now, I'm going to go");
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 5u);
    for (int i : {0, 1, 2, 3}) {
        EXPECT_EQ(rows[i].last_used, clk::now_ms()) << i;
        EXPECT_FALSE(rows[i].dirty) << i;
    }
    EXPECT_EQ(rows[0].frequency_used, 1u);
    EXPECT_EQ(rows[1].frequency_used, 1u);
    EXPECT_EQ(rows[2].frequency_used, 1u);
    EXPECT_EQ(rows[3].frequency_used, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(rows[4], idle);
    EXPECT_EQ(cap.all_lines(), std::vector<std::string>{"out: [dictionary] usage bumped for 4 term(s)"});

    cap.clear();
    const std::string before = test_support::read_text(dictionary::file_in(*identity::profile_dir(app())));
    dictionary::bump_usage(app(), "nothing here");
    EXPECT_TRUE(cap.all_lines().empty());
    EXPECT_EQ(test_support::read_text(dictionary::file_in(*identity::profile_dir(app()))), before);
}

TEST(DictionaryRanked, FavoritesThenRankedOthersCutTo200) {
    const std::uint64_t now = 10'000'000'000;
    std::vector<DictEntry> rows;
    for (int i = 0; i < 250; ++i) rows.push_back(row("r" + std::to_string(i), "w" + std::to_string(1000 + i)));
    rows[10].favorite = rows[5].favorite = true;
    auto r = dictionary::ranked_at(rows, now);
    ASSERT_EQ(r.favorites.size(), 2u);
    EXPECT_EQ(r.favorites[0], &rows[5]);
    EXPECT_EQ(r.favorites[1], &rows[10]);
    EXPECT_EQ(r.others.size(), 200u);

    auto make = [](std::string word, Source src, std::uint64_t last_used, std::uint32_t freq) {
        DictEntry e = row(word, word);
        e.source = src;
        e.last_used = last_used;
        e.frequency_used = freq;
        return e;
    };
    const std::vector<DictEntry> table = {
        make("day-edge", Source::app_context, now - 86'400'000, 0),  // bucket 0
        make("day-past", Source::app_context, now - 86'400'001, 0),  // bucket 1
        make("never", Source::app_context, 0, 9),                    // bucket 2
        make("old", Source::app_context, now - 1'209'600'001, 0),    // bucket 2
        make("Zeta", Source::manual, 0, 0),                          // bucket 0, manual first
        make("alpha", Source::manual, 0, 0),
        make("busy", Source::manual, 0, 5),
        make("recent", Source::app_context, now - 60'000, 0),  // bucket 0
        make("future", Source::user_edits, now + 5, 0),        // age 0: bucket 0
    };
    std::vector<std::string> order;
    for (const DictEntry* e : dictionary::ranked_at(table, now).others) order.push_back(e->word);
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "alpha", "Zeta", "future", "day-edge", "recent", "day-past",
                                               "never", "old"}));
}

}  // namespace dictionary_ops_test
