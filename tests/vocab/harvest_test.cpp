// Words from the screen becoming dictionary terms.
#include "vocab/harvest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "account/identity.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"

namespace harvest_test {

using dictionary::DictEntry;
using dictionary::Source;
using V = std::vector<std::string>;

class HarvestTest : public ::testing::Test {
protected:
    HarvestTest()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          app_(framework::testing::test_description()),
          use_(clock_) {
        app().add_page_listener("main", "dictionary:learned");
    }
    ~HarvestTest() override { workers::wait_all(); }
    framework::App& app() { return app_.app(); }
    std::filesystem::path file() { return dictionary::file_in(*identity::profile_dir(app())); }

    test_support::TempDir dir_{"harvest"};
    test_support::ScopedEnv xdg_, home_;
    framework::testing::HeadlessApp app_;
    clk::TestClock clock_;
    clk::Use use_;
};

TEST_F(HarvestTest, QualifyingWordsBecomeTerms) {
    struct Case {
        V words;
        V added;
    };
    const Case cases[] = {
        {{"Kubernetes", "Monday", "Hi", "Kubernetes"}, {"Kubernetes"}},
        {{"R2D2", "McDonald's", "3Dprint", " Grafana  "}, {"McDonald's", "Grafana"}},
        {{"kubernetes", "KUBERNETES"}, {}},  // known from the first case, in any case
        {{std::string(41, 'a'), "ab", "THANKS"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(harvest::absorb(app(), c.words), c.added);
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 3u);
    const std::uint64_t now = clk::now_ms();
    EXPECT_EQ(rows[1].id, "hv_" + std::to_string(now));
    EXPECT_EQ(rows[2].id, "hv_" + std::to_string(now + 1));
    DictEntry want;
    want.id = rows[0].id;
    want.word = "Kubernetes";
    want.ts = now;
    want.source = Source::app_context;
    EXPECT_EQ(rows[0], want) << "a plain term, not dirty, revision 0";
}

TEST_F(HarvestTest, FiveAtMostWithConsecutiveIds) {
    const V words = {"Alderaan", "Bespin", "Coruscant", "Dagobah", "Endor", "Felucia", "Geonosis"};
    EXPECT_EQ(harvest::absorb(app(), words), (V{"Alderaan", "Bespin", "Coruscant", "Dagobah", "Endor"}));
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(rows[k].id, "hv_" + std::to_string(clk::now_ms() + k));
}

TEST_F(HarvestTest, OverTheCapTheLeastUsedGo) {
    std::vector<DictEntry> rows;
    for (int i = 0; i < 400; ++i) {
        DictEntry e;
        e.id = "h" + std::to_string(i);
        e.word = "term" + std::to_string(i);
        e.source = Source::app_context;
        e.frequency_used = 1;
        e.ts = 100;
        e.last_used = 1000 + i;
        rows.push_back(e);
    }
    rows[7].last_used = 0;       // used as often as the rest, but least lately (max of use and creation: 100)
    rows[9].frequency_used = 0;  // never used: goes first
    rows[9].ts = 5000;
    DictEntry fav = rows[0];
    fav.id = "fav";
    fav.word = "favourite";
    fav.favorite = true;
    fav.frequency_used = 0;
    DictEntry tomb = rows[0];
    tomb.id = "tomb";
    tomb.word = "removed";
    tomb.deleted = true;
    tomb.frequency_used = 0;
    rows.push_back(fav);
    rows.push_back(tomb);
    ASSERT_TRUE(dictionary::save(app(), rows));

    diag::Capture cap;
    harvest::start(app(), {"Mustafar"});
    workers::wait_all();
    auto after = dictionary::load_all(app());
    ASSERT_EQ(after.size(), rows.size());  // one added, one pruned
    auto has = [&](std::string_view id) {
        return std::any_of(after.begin(), after.end(), [&](const DictEntry& e) { return e.id == id; });
    };
    EXPECT_FALSE(has("h9"));
    EXPECT_TRUE(has("h7"));
    EXPECT_TRUE(has("fav"));
    EXPECT_TRUE(has("tomb"));
    EXPECT_EQ(after.back().word, "Mustafar");
    EXPECT_EQ(cap.all_lines(), (V{"out: [harvest] pruned 1 harvested term(s) over the cap",
                                  "out: [harvest] learned 1 term(s) from the screen"}));
    app_.wait_idle();
    EXPECT_EQ(app_.window("main").payloads("dictionary:learned"),
              std::vector<nlohmann::json>{nlohmann::json::array({"Mustafar"})});

    // Once more: the unused terms go first, even one added in the call before
    // (of two unused, the one earlier in the list).
    EXPECT_EQ(harvest::absorb(app(), {"Naboo's"}), V{"Naboo's"});
    after = dictionary::load_all(app());
    EXPECT_TRUE(has("h7"));
    EXPECT_EQ(after.back().word, "Naboo's");
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const DictEntry& e) { return e.word == "Mustafar"; }));
}

TEST_F(HarvestTest, NothingQualifiesNothingWritten) {
    ASSERT_TRUE(dictionary::save(app(), {}));
    const auto before = std::filesystem::last_write_time(file());
    diag::Capture cap;
    harvest::start(app(), {"Monday", "hi", "2fast"});
    harvest::start(app(), {});
    workers::wait_all();
    EXPECT_EQ(std::filesystem::last_write_time(file()), before);
    EXPECT_EQ(test_support::read_text(file()), "[]");
    EXPECT_TRUE(cap.all_lines().empty());
    app_.wait_idle();
    EXPECT_TRUE(app_.window("main").payloads("dictionary:learned").empty());
}

}  // namespace harvest_test
