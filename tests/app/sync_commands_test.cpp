// The commands of record sync and of the synchronised vocabulary lists.
#include "app/shell_commands.hpp"
#include "app/sync_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sync_fixture.hpp"

namespace sync_commands_test {

using synctest::dict_row;
using synctest::Json;
using synctest::snip_row;

class SyncCommandsPeerTest : public synctest::SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        commands::register_sync_commands();
        commands::register_shell_commands();  // sync_now is a shell command
    }
};

TEST_F(SyncCommandsPeerTest, SyncDebugCountsWhatSyncWouldSee) {
    auto shared_gone = dict_row("2", "b", 1, true, true);
    shared_gone.deleted = true;
    put_dict(
        {dict_row("1", "a", 1, false), shared_gone, dict_row("3", "c", 1, false, true), dict_row("4", "d", 1, true)});
    put_snip({snip_row("s", "brb", "x", 1, true, true)});
    team("  ");
    auto reply = app_.invoke("main", "sync_debug");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, Json::parse(R"({"currentOrg":"  ","dictionary":{"dirty":2,"shared":1,"sharedDirty":1,"total":3},
        "hasTeam":false,"lastSync":null,"signedIn":true,"snippets":{"dirty":1,"shared":1,"sharedDirty":1,"total":1},
        "storageMode":"local"})"));

    Json outcome{{"ok", false}, {"at", 5}, {"error", "x"}};
    record_sync::record_sync(outcome);
    team("t1");
    ASSERT_TRUE(auth::clear(app()).has_value());
    reply = app_.invoke("main", "sync_debug");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["lastSync"], outcome);
    EXPECT_EQ((*reply)["signedIn"], false);
    EXPECT_EQ((*reply)["dictionary"]["total"], 0);  // the signed-out profile is empty
}

TEST_F(SyncCommandsPeerTest, ListsDropTombstonesAndKeepFileOrder) {
    auto gone = dict_row("2", "b", 1, false);
    gone.deleted = true;
    put_dict({dict_row("3", "c", 1, false), gone, dict_row("1", "a", 1, true)});
    auto gone_snip = snip_row("y", "t", "e", 1, false);
    gone_snip.deleted = true;
    put_snip({gone_snip, snip_row("x", "brb", "be right back", 1, false)});

    auto dict = app_.invoke("main", "get_dictionary");
    ASSERT_TRUE(dict.has_value());
    ASSERT_EQ(dict->size(), 2u);
    EXPECT_EQ((*dict)[0]["id"], "3");
    EXPECT_EQ((*dict)[1]["id"], "1");
    EXPECT_EQ((*dict)[0].size(), 13u);
    auto snip = app_.invoke("main", "get_snippets");
    ASSERT_TRUE(snip.has_value());
    ASSERT_EQ(snip->size(), 1u);
    EXPECT_EQ((*snip)[0]["trigger"], "brb");
}

TEST_F(SyncCommandsPeerTest, SyncNowAsksForAPass) {
    prefs("cloud");
    EXPECT_EQ(app_.invoke("main", "sync_now"), Json(nullptr));
    workers::wait_all();
    EXPECT_EQ(svc_.count("GET", "/sync"), 1u);
    app_.wait_idle();
    EXPECT_EQ(events("sync:done").size(), 1u);
}

}  // namespace sync_commands_test
