// Meeting sync against the meeting-notes peer: the gate, pushes and their
// acknowledgements, pulls and their merges, the scheduling of runs, and two
// devices of one signed-in user converging.
#include "notes/cloud.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "account/auth.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "notes/library.hpp"
#include "peers/notes_peer.hpp"
#include "store/record_list.hpp"
#include "support/test_support.hpp"

namespace cloud_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using peers::Reply;

constexpr const char* TOKEN = "notes-secret-token";

notes::Meeting meeting(std::string id, std::uint64_t updated_at, bool dirty) {
    notes::Meeting m;
    m.id = std::move(id);
    m.title = "T " + m.id;
    m.started_at = 100;
    m.duration_ms = 60000;
    m.language = "en";
    m.segments = {{0, "one", "en", 0, 0, "You"}, {10, "two", "en", 1001, 1, "Speaker 1"}};
    m.summary = notes::analyze::Summary{"S", "O", {"k"}, {}, {{"do", "Ana"}}, {}};
    m.participants = {"Ana"};
    m.updated_at = updated_at;
    m.rev = 1;
    m.dirty = dirty;
    return m;
}

// One device: a headless application with its own data directory, signed in.
class Device {
public:
    explicit Device(const char* identifier) : desc_(framework::testing::test_description()) {
        desc_.identifier = identifier;
        app_ = std::make_unique<framework::testing::HeadlessApp>(desc_);
        app_->app().add_page_listener("main", "notes:synced");
        EXPECT_TRUE(auth::save(app(), {TOKEN, Json{{"id", "user-1"}}}).has_value());
    }
    framework::App& app() { return app_->app(); }
    fs::path file() { return *notes::library_path(app()); }
    void put_file(const std::vector<notes::Meeting>& rows) {
        fs::create_directories(file().parent_path());
        ASSERT_TRUE(notes::record_kind().save_at(file(), rows).has_value());
    }
    std::vector<notes::Meeting> rows() { return notes::load_library_file(file()); }
    std::optional<notes::Meeting> row(const std::string& id) {
        for (auto& m : rows())
            if (m.id == id) return m;
        return std::nullopt;
    }
    std::vector<Json> synced_events() {
        app_->wait_idle();
        std::vector<Json> out;
        for (const auto& e : app_->window("main").events())
            if (e.event == "notes:synced") out.push_back(e.payload);
        return out;
    }

private:
    framework::AppDescription desc_;
    std::unique_ptr<framework::testing::HeadlessApp> app_;
};

class NotesCloudPeerTest : public ::testing::Test {
protected:
    NotesCloudPeerTest()
        : data_env_("XDG_DATA_HOME", dir_.string()),
          base_env_("CORVOLIN_NOTES_BASE", peer_.base_url() + "/ "),
          // Saves ask for runs; the tests run `sync` themselves unless a test
          // starts workers of its own.
          start_(notes::cloud::START_WORKER, [this](framework::App&, std::function<void(framework::App&)>) {
              ++starts_;
              notes::cloud::IN_FLIGHT = false;
              return true;
          }) {
        notes::cloud::IN_FLIGHT = false;
        notes::cloud::PENDING = false;
    }
    ~NotesCloudPeerTest() override {
        // No output of a test may show the session token.
        for (const auto& line : cap_.all_lines()) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
        notes::cloud::IN_FLIGHT = false;
        notes::cloud::PENDING = false;
    }

    std::expected<std::size_t, std::string> sync(Device& d) { return notes::cloud::sync(d.app()); }

    test_support::TempDir dir_{"notes-cloud"};
    test_support::ScopedEnv data_env_;
    test_support::FakeKeyring keyring_;
    peers::NotesPeer peer_{TOKEN};
    test_support::ScopedEnv base_env_;
    std::atomic<int> starts_{0};
    hook::Hook<bool(framework::App&, std::function<void(framework::App&)>)>::Use start_;
    diag::Capture cap_;
};

TEST_F(NotesCloudPeerTest, TheGateSendsNothingWithoutABaseASessionOrASignedInProfile) {
    Device d("com.corvolin.gate");
    d.put_file({meeting("m", 5, true)});
    {
        test_support::ScopedEnv blank("CORVOLIN_NOTES_BASE", "   ");
        EXPECT_EQ(sync(d), 0u);
    }
    ASSERT_TRUE(auth::clear(d.app()).has_value());
    EXPECT_EQ(sync(d), 0u);  // signed out: the local profile
    EXPECT_TRUE(peer_.http().requests().empty());
    EXPECT_TRUE(d.synced_events().empty());
}

TEST_F(NotesCloudPeerTest, PushAcknowledgementsClearDirtyOnlyForRecordsNoNewerThanTheStamp) {
    Device d("com.corvolin.push");
    struct Case {
        const char* what;
        notes::Meeting local;
        Reply reply;
        bool dirty_after;
        std::uint64_t rev_after;
        const char* path;
    };
    notes::Meeting tomb = meeting("tomb", 50, true);
    tomb.deleted = true;
    tomb.segments.clear();
    const std::vector<Case> cases = {
        {"put answered with an empty object", meeting("a", 50, true), Reply::json("{}"), true, 1, "/notes/put"},
        {"put answered with the same stamp", meeting("b", 50, true), Reply::json(R"({"updatedAt":50,"rev":4})"), false,
         4, "/notes/put"},
        {"put answered unreadably", meeting("c", 50, true), Reply::json(R"({"updatedAt":-1})"), false, 1, "/notes/put"},
        {"tombstone answered with a newer stamp", tomb, Reply::json(R"({"updatedAt":60,"rev":2})"), false, 2,
         "/notes/delete"},
        {"409 with no edit meanwhile", meeting("e", 50, true), Reply::status_only(409), false, 1, "/notes/put"},
    };
    for (const auto& c : cases) {
        d.put_file({c.local});
        peer_.http().clear_log();
        peer_.http().script("POST", c.path, {c.reply});
        peer_.http().script("GET", "/notes/list", {Reply::json(R"({"notes":[]})")});
        ASSERT_EQ(sync(d), 0u) << c.what;
        auto pushes = peer_.http().requests_to("POST", c.path);
        ASSERT_EQ(pushes.size(), 1u) << c.what;
        const auto row = d.row(c.local.id);
        ASSERT_TRUE(row) << c.what;
        EXPECT_EQ(row->dirty, c.dirty_after) << c.what;
        EXPECT_EQ(row->rev, c.rev_after) << c.what;
        EXPECT_EQ(row->deleted, c.local.deleted) << c.what;
    }
    // The deletion carries the id and the stamp alone; the put every synced field.
    d.put_file({tomb});
    peer_.http().clear_log();
    ASSERT_EQ(sync(d), 0u);
    EXPECT_EQ(peer_.http().requests_to("POST", "/notes/delete").at(0).body, R"({"meetingId":"tomb","updatedAt":50})");
    d.put_file({meeting("p", 70, true)});
    ASSERT_EQ(sync(d), 0u);
    EXPECT_EQ(Json::parse(peer_.http().requests_to("POST", "/notes/put").at(0).body),
              Json::parse(R"({"durationMs":60000,"language":"en","meetingId":"p","segments":[)"
                          R"({"at_ms":0,"language":"en","slot":0,"speaker":"You","text":"one","voice":0},)"
                          R"({"at_ms":10,"language":"en","slot":1001,"speaker":"Speaker 1","text":"two","voice":1}],)"
                          R"("startedAt":100,"summary":{"action_items":[{"owner":"Ana","task":"do"}],)"
                          R"("decisions":[],"key_points":["k"],"overview":"O","participants":[],"title":"S"},)"
                          R"("title":"T p","updatedAt":70})"));
    EXPECT_EQ(cap_.out_lines(),
              std::vector<std::string>{"[notes/cloud] e is behind the server \xE2\x80\x94 taking theirs"});
}

TEST_F(NotesCloudPeerTest, AnEditMadeDuringThePushStaysDirtyAndGoesOutNextRun) {
    Device d("com.corvolin.edit");
    for (int status : {200, 409}) {
        d.put_file({meeting("m", 50, true)});
        peer_.http().clear_log();
        // The user renames the meeting while its push is on the way.
        peer_.http().script("POST", "/notes/put", {});
        peer_.http().route("POST", "/notes/put", [&d, status](const peers::Request&) {
            EXPECT_TRUE(notes_rename(d.app(), "m", "edited").has_value());
            return status == 409 ? Reply::status_only(409) : Reply::json(R"({"updatedAt":50,"rev":2})");
        });
        ASSERT_TRUE(sync(d).has_value());
        const auto row = d.row("m");
        EXPECT_TRUE(row->dirty) << status;
        EXPECT_EQ(row->title, "edited") << status;
    }
}

TEST_F(NotesCloudPeerTest, AFailedPushStopsTheRunBeforeThePull) {
    Device d("com.corvolin.fail");
    d.put_file({meeting("a", 50, true), meeting("b", 40, true)});
    peer_.http().script("POST", "/notes/put", {Reply::status_only(500, "boom")});
    EXPECT_EQ(sync(d).error(), "notes push failed (500 Internal Server Error): boom");
    EXPECT_EQ(peer_.http().requests().size(), 1u);
    EXPECT_TRUE(d.row("a")->dirty);

    // Plain http to another host gets no token: the client refuses to send.
    test_support::ScopedEnv far("CORVOLIN_NOTES_BASE", "http://notes.example.test");
    EXPECT_EQ(sync(d).error(),
              "notes push failed: error sending request for url (http://notes.example.test/notes/put): refusing to "
              "send credentials over plain http");
}

TEST_F(NotesCloudPeerTest, PullRepliesAreMergedByTheirStampsOrRefusedWhole) {
    Device d("com.corvolin.pull");
    const notes::Meeting local = meeting("m", 100, false);
    struct Case {
        const char* what;
        std::string list;  // the reply's body
        std::string result;
        std::string title;  // of "m" afterwards
        std::size_t segments;
        bool summary;
        std::size_t fetches;
    };
    const std::string head = R"({"cursor":0,"notes":[{"meetingId":"m","title":"new","startedAt":1,"durationMs":2,)";
    const std::vector<Case> cases = {
        {"equal stamp: skipped", head + R"("segmentCount":2,"updatedAt":100}]})", "0", "T m", 2, true, 0},
        {"newer, same count: segments kept, no fetch",
         head + R"("segmentCount":2,"updatedAt":101,"summary":)"
                R"({"title":"x","overview":"y"}}]})",
         "1", "new", 2, true, 0},
        {"newer without a summary: summary removed", head + R"("segmentCount":2,"updatedAt":101}]})", "1", "new", 2,
         false, 0},
        {"newer, other count, failing fetch: local segments", head + R"("segmentCount":5,"updatedAt":101}]})", "1",
         "new", 2, false, 1},
        {"unknown tombstone: ignored", R"({"notes":[{"meetingId":"gone","deleted":true,"updatedAt":9}]})", "0", "T m",
         2, true, 0},
        {"negative number", head + R"("segmentCount":2,"updatedAt":101},{"meetingId":"x","durationMs":-1}]})",
         "unreadable notes list: ", "T m", 2, true, 0},
        {"fractional number", head + R"("segmentCount":2,"updatedAt":101.5}]})", "unreadable notes list: ", "T m", 2,
         true, 0},
        {"null number", head + R"("segmentCount":null,"updatedAt":101}]})", "unreadable notes list: ", "T m", 2, true,
         0},
        {"no meetingId", R"({"notes":[{"title":"t","updatedAt":101}]})",
         "unreadable notes list: missing field "
         "`meetingId`",
         "T m", 2, true, 0},
    };
    for (const auto& c : cases) {
        d.put_file({local});
        peer_.http().clear_log();
        peer_.http().script("GET", "/notes/list", {Reply::json(c.list)});
        peer_.http().script("GET", "/notes/get", {Reply::status_only(503)});
        auto r = sync(d);
        const std::string got = r ? std::to_string(*r) : r.error();
        EXPECT_EQ(got.rfind(c.result, 0), 0u) << c.what << ": " << got;
        const auto row = d.row("m");
        ASSERT_TRUE(row) << c.what;
        EXPECT_EQ(row->title, c.title) << c.what;
        EXPECT_EQ(row->segments.size(), c.segments) << c.what;
        EXPECT_EQ(row->summary.has_value(), c.summary) << c.what;
        EXPECT_EQ(peer_.http().count("GET", "/notes/get"), c.fetches) << c.what;
        EXPECT_EQ(d.rows().size(), 1u) << c.what;
    }
    EXPECT_EQ(cap_.err_lines(),
              std::vector<std::string>{"[notes/cloud] body fetch failed for m: 503 Service Unavailable"});
}

TEST_F(NotesCloudPeerTest, APullOfNewMeetingsFetchesBodiesEmitsOnceAndKeepsTheHigherCursor) {
    Device d("com.corvolin.new");
    for (const char* id : {"a", "b", "c"}) {
        peers::NotesPeer::Note n;
        n.title = id;
        n.segments = Json::parse(R"([{"at_ms":1,"text":"x","language":"en"}])");
        n.updated_at = 10;
        peer_.put(id, n);
    }
    ASSERT_EQ(sync(d), 3u);
    EXPECT_EQ(d.rows().size(), 3u);
    EXPECT_EQ(d.row("b")->segments, (std::vector<notes::Segment>{{1, "x", "en", 0, 0, ""}}));
    EXPECT_FALSE(d.row("b")->dirty);
    EXPECT_EQ(d.synced_events(), std::vector<Json>{(Json{{"changed", 3}})});
    const fs::path cursor = d.file().parent_path() / "notes-cursor.json";
    EXPECT_EQ(test_support::read_text(cursor), R"({"cursor":3})");

    // A lower cursor leaves the file as it is; nothing changed, nothing emitted.
    const auto mtime = fs::last_write_time(cursor);
    peer_.http().script("GET", "/notes/list", {Reply::json(R"({"notes":[],"cursor":2})")});
    ASSERT_EQ(sync(d), 0u);
    EXPECT_EQ(fs::last_write_time(cursor), mtime);
    EXPECT_EQ(d.synced_events().size(), 1u);
    EXPECT_EQ(peer_.http().requests_to("GET", "/notes/list").back().query, "since=3");
}

TEST_F(NotesCloudPeerTest, TwoDevicesConvergeAfterCreateRenameNamingAndDelete) {
    Device a("com.corvolin.device-a");
    Device b("com.corvolin.device-b");
    auto both = [&] {
        ASSERT_TRUE(sync(a).has_value());
        ASSERT_TRUE(sync(b).has_value());
        ASSERT_TRUE(sync(a).has_value());
    };
    auto same = [&](const char* step) {
        auto ra = a.rows();
        auto rb = b.rows();
        ASSERT_EQ(ra.size(), rb.size()) << step;
        for (std::size_t i = 0; i < ra.size(); ++i) {
            const auto other = b.row(ra[i].id);
            ASSERT_TRUE(other) << step;
            EXPECT_FALSE(ra[i].dirty) << step;
            EXPECT_FALSE(other->dirty) << step;
            EXPECT_EQ(ra[i].title, other->title) << step;
            EXPECT_EQ(ra[i].segments, other->segments) << step;
            EXPECT_EQ(ra[i].summary, other->summary) << step;
            EXPECT_EQ(ra[i].updated_at, other->updated_at) << step;
            EXPECT_EQ(ra[i].rev, other->rev) << step;
            EXPECT_EQ(ra[i].deleted, other->deleted) << step;
        }
    };
    ASSERT_TRUE(notes::save(a.app(), meeting("m", 0, false)).has_value());
    both();
    same("create");
    ASSERT_TRUE(notes_rename(b.app(), "m", "renamed on b").has_value());
    both();
    same("rename");
    EXPECT_EQ(a.row("m")->title, "renamed on b");
    ASSERT_TRUE(notes_name_speaker(a.app(), "m", 1001, "p_x", "Xa").has_value());
    both();
    same("naming");
    ASSERT_TRUE(notes::delete_meeting(b.app(), "m").has_value());
    both();
    same("delete");
    EXPECT_TRUE(a.row("m")->deleted);
    EXPECT_TRUE(notes::index(a.app()).empty());
}

// Runs a worker on a thread of the test's own, as the program's start would.
class NotesKickPeerTest : public NotesCloudPeerTest {
protected:
    NotesKickPeerTest()
        : threads_(notes::cloud::START_WORKER, [this](framework::App& app, std::function<void(framework::App&)> run) {
              ++starts_;
              std::lock_guard lock(mu_);
              workers_.emplace_back([&app, run] { run(app); });
              return true;
          }) {}
    ~NotesKickPeerTest() override { join(); }
    void join() {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mu_);
            all.swap(workers_);
        }
        for (auto& t : all) t.join();
    }

    std::mutex mu_;
    std::vector<std::thread> workers_;
    hook::Hook<bool(framework::App&, std::function<void(framework::App&)>)>::Use threads_;
};

TEST_F(NotesKickPeerTest, KicksDuringARunGiveOneMoreRun) {
    Device d("com.corvolin.kick");
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int lists = 0;
    peer_.http().route("GET", "/notes/list", [&](const peers::Request&) {
        std::unique_lock lock(m);
        if (++lists == 1) {
            cv.notify_all();
            cv.wait(lock, [&] { return release; });  // the first run waits here
        }
        return Reply::json(R"({"notes":[]})");
    });
    notes::cloud::kick(d.app());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return lists == 1; }));
    }
    for (int i = 0; i < 5; ++i) notes::cloud::kick(d.app());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    join();
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(lists, 2);
    EXPECT_FALSE(notes::cloud::IN_FLIGHT);
}

TEST_F(NotesKickPeerTest, AKickAsTheWorkerEndsIsTakenUpAndAThreadThatCannotStartLeavesNoFlag) {
    Device d("com.corvolin.end");
    // The worker has made its last check of PENDING and not yet cleared IN_FLIGHT.
    notes::cloud::IN_FLIGHT = true;
    notes::cloud::kick(d.app());
    EXPECT_EQ(starts_, 0);
    EXPECT_TRUE(notes::cloud::end_run());  // the ending worker takes the run back
    EXPECT_TRUE(notes::cloud::IN_FLIGHT);
    notes::cloud::PENDING = false;
    EXPECT_FALSE(notes::cloud::end_run());
    EXPECT_FALSE(notes::cloud::IN_FLIGHT);

    hook::Hook<bool(framework::App&, std::function<void(framework::App&)>)>::Use refuse(
        notes::cloud::START_WORKER, [](framework::App&, std::function<void(framework::App&)>) { return false; });
    notes::cloud::kick(d.app());
    EXPECT_FALSE(notes::cloud::IN_FLIGHT);
    EXPECT_EQ(cap_.err_lines(), std::vector<std::string>{"[notes/cloud] could not start the sync worker"});
}

}  // namespace cloud_test
