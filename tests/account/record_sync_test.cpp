// Record sync passes and their scheduling against the account-service peer's
// in-memory sync server; the peer also plays a second device.
#include "account/record_sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include "store/store.hpp"
#include "support/sync_fixture.hpp"

using namespace std::chrono_literals;

namespace record_sync_test {

using synctest::dict_row;
using synctest::hist_row;
using synctest::Json;
using synctest::snip_row;
namespace fs = std::filesystem;

class SyncPeerTest : public synctest::SyncFixture {};

std::string dict_payload(const std::string& word, bool shared = false) {
    return Json{{"favorite", false}, {"replacement", nullptr}, {"shared", shared}, {"ts", 1}, {"word", word}}.dump();
}

const dictionary::DictEntry* find(const std::vector<dictionary::DictEntry>& rows, const std::string& id) {
    for (const auto& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

TEST_F(SyncPeerTest, TwoDevicesEditingTheSameRecordConverge) {
    prefs("cloud");
    put_dict({dict_row("r1", "kube", 100, true)});
    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto& server = svc_.sync_server();
    auto pushed = server.record("personal", "DICT", "r1");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(Json::parse(pushed->payload)["word"], "kube");
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].dirty);
    EXPECT_EQ(rows[0].rev, pushed->rev);
    EXPECT_EQ(rows[0].updated_at, pushed->updated_at);

    // The other device changes the row: the next pass brings it here.
    server.put("personal", "DICT", "r1", dict_payload("kubernetes"));
    ASSERT_TRUE(record_sync::run(app()).has_value());
    rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].word, "kubernetes");
    EXPECT_FALSE(rows[0].dirty);
    app_.wait_idle();
    EXPECT_EQ(events("dictionary:updated").size(), 1u);

    // Both change it before this device's next pass: this device pushes
    // first, so its edit is the server's latest and comes back unchanged.
    rows[0].word = "k8s";
    rows[0].dirty = true;
    rows[0].updated_at = clk::now_ms();
    put_dict(rows);
    server.put("personal", "DICT", "r1", dict_payload("K8S from elsewhere"));
    ASSERT_TRUE(record_sync::run(app()).has_value());
    EXPECT_EQ(Json::parse(server.record("personal", "DICT", "r1")->payload)["word"], "k8s");
    rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].word, "k8s");
    EXPECT_FALSE(rows[0].dirty);
}

TEST_F(SyncPeerTest, TombstonesTravelBothWays) {
    prefs("cloud");
    auto gone_here = dict_row("r2", "mine", 100, true);
    gone_here.deleted = true;
    put_dict({dict_row("r1", "theirs", 100, false), gone_here});
    svc_.sync_server().put("personal", "DICT", "r1", dict_payload("theirs"), /*deleted=*/true);

    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto r2 = svc_.sync_server().record("personal", "DICT", "r2");
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->deleted);
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(find(rows, "r1")->deleted);
    EXPECT_FALSE(find(rows, "r1")->dirty);
    EXPECT_TRUE(find(rows, "r2")->deleted);
    EXPECT_FALSE(find(rows, "r2")->dirty);
    EXPECT_TRUE(dictionary::load(app()).empty());
}

TEST_F(SyncPeerTest, AFailedPullLeavesEveryFileByteIdenticalAndTheNextPassPushesAgain) {
    prefs("cloud", true, true, true);
    team("t1");
    put_dict({dict_row("d1", "word", 100, true), dict_row("d2", "team word", 100, true, true)});
    put_snip({snip_row("s1", "brb", "be right back", 100, true)});
    put_hist({hist_row("h1", "hello", 100, true)});
    synctest::write_bytes(profile() / "sync-cursor.json", R"({"personal":5})");
    auto before = files();

    svc_.script("GET", "/sync",
                {peers::Reply::status_only(503), peers::Reply::status_only(503), peers::Reply::status_only(503)});
    auto r = record_sync::run(app());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "request failed (503)");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(svc_.count("POST", "/sync/mutations"), 1u);

    ASSERT_TRUE(record_sync::run(app()).has_value());
    EXPECT_EQ(svc_.count("POST", "/sync/mutations"), 2u);
    auto body = Json::parse(svc_.requests_to("POST", "/sync/mutations").back().body);
    EXPECT_EQ(body["mutations"].size(), 4u);
    EXPECT_FALSE(record_sync::has_dirty(app()));
}

TEST_F(SyncPeerTest, AHistoryAppendMadeDuringThePullSurvivesTheMerge) {
    prefs("cloud", false, false, true);
    put_hist({hist_row("h1", "first", 100, true)});
    std::atomic<int> pulls{0};
    svc_.sync_server().on_pull([&](const peers::Request&) {
        if (pulls++ == 0) history::append(app(), "raw", "appended meanwhile", "Mail", "email");
    });
    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto all = history::load_all(app());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "h1");
    EXPECT_FALSE(all[0].dirty);
    EXPECT_EQ(all[1].polished, "appended meanwhile");
    EXPECT_TRUE(all[1].dirty);
}

// The list a push changed is saved with what the pull of the same pass
// brought too.
TEST_F(SyncPeerTest, APassThatPushesAndPullsSavesBoth) {
    prefs("cloud");
    put_dict({dict_row("r1", "mine", 100, true)});
    svc_.sync_server().put("personal", "DICT", "r2", dict_payload("theirs"));
    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].word, "mine");
    EXPECT_FALSE(rows[0].dirty);
    EXPECT_EQ(rows[0].rev, svc_.sync_server().record("personal", "DICT", "r1")->rev);
    EXPECT_EQ(rows[1].id, "r2");
    EXPECT_EQ(rows[1].word, "theirs");
}

// A push acknowledgement names only an id: it belongs to the kind that pushed
// that id, never to a record of another kind that happens to share it.
TEST_F(SyncPeerTest, AnAcknowledgementReachesOnlyTheKindThatPushedItsId) {
    prefs("cloud");
    put_dict({dict_row("same", "kube", 100, true)});
    put_snip({snip_row("same", "brb", "be right back", 100, false)});
    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto acked = svc_.sync_server().record("personal", "DICT", "same");
    ASSERT_TRUE(acked.has_value());
    auto dict = dictionary::load_all(app());
    ASSERT_EQ(dict.size(), 1u);
    EXPECT_EQ(std::make_tuple(dict[0].rev, dict[0].updated_at, dict[0].dirty),
              std::make_tuple(acked->rev, acked->updated_at, false));
    EXPECT_EQ(snippets::load_all(app()), std::vector{snip_row("same", "brb", "be right back", 100, false)});
}

TEST_F(SyncPeerTest, AnEditSavedWhileItsRecordIsPushedStaysAndIsPushedNext) {
    prefs("cloud");
    put_dict({dict_row("r1", "v1", 100, true)});
    std::atomic<int> pushes{0};
    svc_.sync_server().on_push([&](const peers::Request&) {
        if (pushes++ != 0) return;
        auto lock = store::lock();
        auto rows = dictionary::load_all(app());
        rows[0].word = "v2";
        rows[0].updated_at = 150;  // the local clock, behind the server's
        rows[0].rev += 1;
        rows[0].dirty = true;
        ASSERT_TRUE(dictionary::save(app(), rows).has_value());
    });
    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].word, "v2");
    EXPECT_TRUE(rows[0].dirty);
    EXPECT_EQ(Json::parse(svc_.sync_server().record("personal", "DICT", "r1")->payload)["word"], "v1");

    ASSERT_TRUE(record_sync::run(app()).has_value());
    EXPECT_EQ(Json::parse(svc_.sync_server().record("personal", "DICT", "r1")->payload)["word"], "v2");
    EXPECT_FALSE(dictionary::load_all(app())[0].dirty);
}

TEST_F(SyncPeerTest, ASignInDuringThePassWritesNothing) {
    prefs("cloud");
    put_dict({dict_row("d1", "word", 100, true)});
    auto first = profile();
    auto before = files();
    svc_.sync_server().on_pull([&](const peers::Request&) { sign_in("user-2"); });
    auto r = record_sync::run(app());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), record_sync::IDENTITY_CHANGED);
    EXPECT_NE(profile(), first);
    EXPECT_FALSE(fs::exists(profile() / "dictionary.json"));
    EXPECT_FALSE(fs::exists(profile() / "sync-cursor.json"));
    EXPECT_EQ(synctest::read_text(first / "dictionary.json"), before["dictionary.json"]);
    EXPECT_FALSE(fs::exists(first / "sync-cursor.json"));
}

TEST_F(SyncPeerTest, SharedRowsUseTheTeamNamespaceWhateverTheStorageMode) {
    prefs("local");
    const std::string org = "team a&b";
    team(org);
    put_dict({dict_row("s1", "shared word", 100, true, true), dict_row("p1", "private", 100, true)});
    svc_.sync_server().put("org:" + org, "SNIP", "sn1",
                           Json{{"trigger", "omw"}, {"expansion", "on my way"}, {"shared", false}}.dump());

    ASSERT_TRUE(record_sync::run(app()).has_value());
    auto pushes = svc_.requests_to("POST", "/sync/mutations");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(Json::parse(pushes[0].body),
              Json::parse(R"({"mutations":[{"deleted":false,"id":"s1","ns":"org:team a&b","payload":)"
                          R"({"favorite":false,"replacement":null,"shared":true,"ts":1,"word":"shared word"},)"
                          R"("type":"DICT"}]})"));
    auto pulls = svc_.requests_to("GET", "/sync");
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].query, "ns=org:team%20a%26b&since=0");
    EXPECT_EQ(pulls[0].query_param("ns"), "org:team a&b");

    auto rows = dictionary::load_all(app());
    EXPECT_FALSE(find(rows, "s1")->dirty);
    EXPECT_TRUE(find(rows, "p1")->dirty);
    auto snips = snippets::load_all(app());
    ASSERT_EQ(snips.size(), 1u);
    EXPECT_EQ(snips[0].trigger, "omw");
    EXPECT_TRUE(snips[0].shared);
    EXPECT_EQ(Json::parse(synctest::read_text(profile() / "sync-cursor.json")),
              (Json{{"org:team a&b", svc_.sync_server().cursor()}}));

    Json outcome = record_sync::last_sync();
    EXPECT_EQ(outcome["ok"], true);
    EXPECT_EQ(outcome["pushed"], 1);
    EXPECT_EQ(outcome["personalCloud"], false);
    EXPECT_EQ(outcome["team"], org);
    EXPECT_EQ(outcome["dictChanged"], false);
    EXPECT_EQ(outcome["snipChanged"], true);
}

TEST_F(SyncPeerTest, LocalModeWithoutATeamTouchesNothing) {
    prefs("local");
    put_dict({dict_row("d1", "word", 100, true)});
    auto before = files();
    ASSERT_TRUE(record_sync::run(app()).has_value());
    EXPECT_EQ(svc_.count("GET", "/sync") + svc_.count("POST", "/sync/mutations"), 0u);
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(record_sync::last_sync().is_null());
}

TEST_F(SyncPeerTest, CursorsArePerKindStartFromTheOldValueAndNeverGoBack) {
    prefs("cloud");  // dictionary and snippets on, history off
    synctest::write_bytes(profile() / "sync-cursor.json", R"({"personal":500,"other":"x"})");
    svc_.script("GET", "/sync",
                {peers::Reply::json(R"({"items":[{"id":"z","type":"dict","payload":{}}],"cursor":700})"),
                 peers::Reply::json(R"({"items":[],"cursor":600})")});
    ASSERT_TRUE(record_sync::run(app()).has_value());
    EXPECT_EQ(svc_.requests_to("GET", "/sync")[0].query, "ns=personal&since=500");
    const std::string expect = R"({"other":"x","personal":500,"personal:dict":700,"personal:snip":700})";
    EXPECT_EQ(synctest::read_text(profile() / "sync-cursor.json"), expect);
    EXPECT_FALSE(fs::exists(profile() / "dictionary.json"));  // the lower-case type was dropped

    ASSERT_TRUE(record_sync::run(app()).has_value());
    EXPECT_EQ(svc_.requests_to("GET", "/sync")[1].query, "ns=personal&since=700");
    EXPECT_EQ(synctest::read_text(profile() / "sync-cursor.json"), expect);
}

TEST_F(SyncPeerTest, A401OnThePushSignsTheUserOut) {
    prefs("cloud");
    put_dict({dict_row("d1", "word", 100, true)});
    svc_.script("POST", "/sync/mutations", {peers::Reply::status_only(401)});
    auto r = record_sync::run(app());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "session expired \u2014 please sign in again");
    EXPECT_FALSE(auth::load(app()).has_value());
    EXPECT_EQ(svc_.count("POST", "/sync/mutations"), 1u);
}

// ---- scheduling ----

class SyncSchedulePeerTest : public synctest::SyncFixture {};

TEST_F(SyncSchedulePeerTest, FiveKicksDuringAPassCauseExactlyOneMorePass) {
    prefs("cloud");
    std::promise<void> entered, release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> pulls{0};
    svc_.sync_server().on_pull([&](const peers::Request&) {
        if (pulls++ == 0) {
            entered.set_value();
            go.wait();
        }
    });
    record_sync::kick(app());
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 5; ++i) record_sync::kick(app());
    release.set_value();
    workers::wait_all();
    EXPECT_EQ(pulls.load(), 2);
    EXPECT_FALSE(record_sync::SYNC_STATE.running);
    EXPECT_FALSE(record_sync::SYNC_STATE.pending);
    app_.wait_idle();
    EXPECT_EQ(events("sync:done").size(), 2u);
}

TEST_F(SyncSchedulePeerTest, APassWithNothingToDoStillAnnouncesDone) {
    prefs("local");
    record_sync::kick(app());
    workers::wait_all();
    app_.wait_idle();
    auto done = events("sync:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], Json(clk::now_ms()));
    EXPECT_TRUE(record_sync::last_sync().is_null());
}

TEST_F(SyncSchedulePeerTest, AFailedPassIsRecordedAndAnnounced) {
    prefs("cloud");
    svc_.script("GET", "/sync", {peers::Reply::status_only(400)});
    record_sync::kick(app());
    workers::wait_all();
    app_.wait_idle();
    EXPECT_EQ(events("sync:error"), std::vector<Json>{Json("request failed (400)")});
    EXPECT_EQ(record_sync::last_sync(),
              (Json{{"ok", false}, {"at", clk::now_ms()}, {"error", "request failed (400)"}}));
}

TEST_F(SyncSchedulePeerTest, AKickWhileSignedOutStartsNothing) {
    prefs("cloud");
    ASSERT_TRUE(auth::clear(app()).has_value());
    record_sync::kick(app());
    EXPECT_FALSE(record_sync::SYNC_STATE.running);
    workers::wait_all();
    app_.wait_idle();
    EXPECT_TRUE(events("sync:done").empty());
    EXPECT_EQ(svc_.requests().size(), 0u);
}

TEST_F(SyncSchedulePeerTest, TheTimerBacksOffWhileNothingIsDirty) {
    ASSERT_TRUE(auth::clear(app()).has_value());  // kicks do nothing; the files still count
    clk::TestClock manual(clk::TestClock::Mode::manual);
    clk::Use use(manual);
    clk::Interrupt stop;
    std::thread timer([&] { record_sync::timer(app(), &stop); });

    // Waits until the timer sleeps for the n-th time and answers its length.
    auto nth_sleep = [&](std::size_t n) -> std::optional<clk::Duration> {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto s = manual.sleeps();
            if (s.size() >= n && manual.sleeping() == 1) return s[n - 1];
            std::this_thread::yield();
        }
        return std::nullopt;
    };
    std::vector<long> seen;
    for (std::size_t n = 1; n <= 12; ++n) {
        auto d = nth_sleep(n);
        ASSERT_TRUE(d) << n;
        seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(*d).count());
        if (n == 12) {
            put_dict({dict_row("d", "dirty now", 1, true)});
        }
        manual.advance(*d);
    }
    auto after_dirty = nth_sleep(13);
    ASSERT_TRUE(after_dirty);
    seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(*after_dirty).count());
    stop.fire();
    timer.join();
    EXPECT_EQ(seen, (std::vector<long>{20, 20, 20, 45, 45, 45, 45, 45, 45, 45, 120, 120, 20}));
}

TEST(ClockInterrupt, CutsASleepShortOnEitherClock) {
    clk::Interrupt early;
    early.fire();  // fired before the sleep: it returns at once
    EXPECT_FALSE(clk::real().sleep_for(std::chrono::hours(1), early));

    clk::Interrupt later;
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        later.fire();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(clk::real().sleep_for(std::chrono::hours(1), later));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    waker.join();

    clk::TestClock manual(clk::TestClock::Mode::manual);
    clk::Interrupt stop;
    std::thread sleeper([&] { EXPECT_TRUE(manual.sleep_for(5s, stop)); });
    ASSERT_TRUE(manual.wait_for_sleepers(1, 10s));
    manual.advance(5s);
    sleeper.join();
    std::thread cut([&] { EXPECT_FALSE(manual.sleep_for(5s, stop)); });
    ASSERT_TRUE(manual.wait_for_sleepers(1, 10s));
    stop.fire();
    cut.join();
}

}  // namespace record_sync_test
