#include "account/usage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "account/auth.hpp"
#include "framework/headless/headless.hpp"
#include "account/identity.hpp"
#include "peers/account_service.hpp"
#include "store/store.hpp"
#include "base/workers.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;

namespace usage_test {

using test_support::read_text;
using test_support::ScopedEnv;

TEST(UsageWords, CountsPiecesBetweenWhiteSpace) {
    struct Case {
        std::string text;
        std::uint64_t words;
    };
    const Case cases[] = {
        {"  hello   world \n", 2},
        {"", 0},
        {" \t\r\n", 0},
        {"don't-stop.", 1},
        {"two\xC2\xA0words", 2},  // no-break space
        {"a\xE3\x80\x80"
         "b\xE2\x80\xAF"
         "c",
         3},  // ideographic, narrow no-break space
        {"a\xE2\x80\x8B"
         "b",
         1},  // zero-width space is not white space
        {"\xC3\xA9t\xC3\xA9 \xC3\xA0", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(usage::count_words(c.text), c.words) << c.text;
}

class UsageTest : public ::testing::Test {
protected:
    UsageTest() : xdg_("XDG_DATA_HOME", dir_.string()) {}
    ~UsageTest() override { workers::wait_all(); }
    framework::App& app() { return app_.app(); }
    fs::path file() { return *usage::usage_path(app()); }

    test_support::TempDir dir_{"usage"};
    ScopedEnv xdg_;
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
};

TEST_F(UsageTest, CountsAreWrittenCompactInKeyOrder) {
    EXPECT_EQ(usage::read(app()), (Json{{"dictations", 0}, {"seconds", 0}, {"words", 0}}));
    usage::bump(app(), 5, 3);
    EXPECT_EQ(read_text(file()), R"({"dictations":1,"seconds":3,"words":5})");
    usage::bump(app(), 0, 0);
    EXPECT_EQ(read_text(file()), R"({"dictations":2,"seconds":3,"words":5})");
}

TEST_F(UsageTest, OddFilesCountAsZero) {
    struct Case {
        const char* file;
        Json read;  // what get_usage shows before the count
        const char* after;
    };
    const Case cases[] = {
        {"[1,2]", Json{1, 2}, R"({"dictations":1,"seconds":2,"words":1})"},
        {R"({"words":-4,"seconds":2.5,"dictations":"7","x":1})",
         Json{{"words", -4}, {"seconds", 2.5}, {"dictations", "7"}, {"x", 1}},
         R"({"dictations":1,"seconds":2,"words":1})"},
        {"not json", Json{{"dictations", 0}, {"seconds", 0}, {"words", 0}},
         R"({"dictations":1,"seconds":2,"words":1})"},
        {R"({"dictations":9,"seconds":10,"words":11})", Json{{"dictations", 9}, {"seconds", 10}, {"words", 11}},
         R"({"dictations":10,"seconds":12,"words":12})"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store::atomic_write(file(), c.file));
        EXPECT_EQ(usage::read(app()), c.read) << c.file;
        usage::bump(app(), 1, 2);
        EXPECT_EQ(read_text(file()), c.after) << c.file;
    }
}

TEST_F(UsageTest, ConcurrentCountsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) usage::bump(app(), 3, 2);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(read_text(file()), R"({"dictations":200,"seconds":400,"words":600})");
}

class UsagePeerTest : public UsageTest {
protected:
    UsagePeerTest() : base_("CORVOLIN_SYNC_BASE", service_.base_url()) {}
    peers::AccountService service_;
    ScopedEnv base_;
};

TEST_F(UsagePeerTest, ReportsTotalsToTheCurrentTeamOnly) {
    // Signed out: counted, never reported.
    usage::bump(app(), 2, 1);
    workers::wait_all();
    EXPECT_EQ(service_.count("POST", "/usage"), 0u);

    // Signed in without a team: counted, not reported.
    ASSERT_TRUE(auth::save(app(), {"tok-u", Json{{"id", "u1"}}}));
    usage::bump(app(), 5, 3);
    workers::wait_all();
    EXPECT_EQ(service_.count("POST", "/usage"), 0u);

    identity::set_current_org(app(), " org-1\n");
    service_.script("POST", peers::AccountService::USAGE, {peers::Reply::status_only(401)});
    usage::bump(app(), 4, 6);
    workers::wait_all();
    auto sent = service_.requests_to("POST", "/usage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"dictations":2,"orgId":"org-1","seconds":9,"words":9})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-u");
    EXPECT_TRUE(auth::load(app())) << "a 401 to the usage report signs nobody out";

    usage::report(app());
    EXPECT_EQ(service_.count("POST", "/usage"), 2u);
}

}  // namespace usage_test
