// The meeting library of the signed-out profile through its operations and
// the front end's commands: order, tombstones, saves in place, a corrupt
// file, speaker naming, and changes of one meeting racing each other.
#include "notes/library.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/commands.hpp"
#include "app/notes_commands.hpp"
#include "app/shell_commands.hpp"
#include "account/signin_hook.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "notes/cloud.hpp"
#include "store/record_list.hpp"
#include "support/test_support.hpp"

namespace library_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::read_text;

notes::Meeting meeting(std::string id, std::uint64_t started_at, bool deleted = false) {
    notes::Meeting m;
    m.id = std::move(id);
    m.title = "Meeting " + m.id;
    m.started_at = started_at;
    m.duration_ms = 1000;
    m.segments = {{0, "hello there", "en", 0, 0, "You"}, {900, "hi", "en", 1001, 1, "Speaker 1"}};
    m.participants = {"Ana"};
    m.summary = notes::analyze::Summary{"S", "O", {}, {}, {}, {}};
    m.speaker_map.record_signal(1001, notes::speakers::Signal::Dom, "p_dom_1001");
    m.speaker_map.ensure_person("p_dom_1001", "Bo", notes::speakers::Origin::dom, "zoom");
    m.deleted = deleted;
    m.updated_at = 5;
    return m;
}

std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.at("id").get<std::string>());
    return out;
}

class NotesLibraryTest : public ::testing::Test {
protected:
    NotesLibraryTest()
        : data_env_("XDG_DATA_HOME", dir_.string()),
          base_env_("CORVOLIN_NOTES_BASE", std::nullopt),
          start_(notes::cloud::START_WORKER,
                 [this](framework::App& app, std::function<void(framework::App&)> run) {
                     ++kicks_;
                     run(app);  // the gate is shut: the run ends at once
                     return true;
                 }),
          app_(framework::testing::test_description(),
               test_support::dispatch_commands(commands::register_notes_commands)) {
        app_.app().add_page_listener("main", "notes:speakers-updated");
    }

    framework::App& app() { return app_.app(); }
    fs::path file() { return *notes::library_path(app()); }
    void put_file(const std::vector<notes::Meeting>& rows) {
        fs::create_directories(file().parent_path());
        ASSERT_TRUE(notes::record_kind().save_at(file(), rows).has_value());
    }
    std::vector<notes::Meeting> in_file() { return notes::load_library_file(file()); }
    Json call(const char* command, Json args = Json::object()) {
        auto r = app_.invoke("main", command, std::move(args));
        EXPECT_TRUE(r.has_value()) << command << ": " << (r ? "" : r.error());
        return r ? *r : Json();
    }
    std::string call_error(const char* command, Json args) {
        auto r = app_.invoke("main", command, std::move(args));
        EXPECT_FALSE(r.has_value()) << command;
        return r ? "" : r.error();
    }

    test_support::TempDir dir_{"notes-library"};
    test_support::ScopedEnv data_env_;
    test_support::ScopedEnv base_env_;
    hook::Hook<bool(framework::App&, std::function<void(framework::App&)>)>::Use start_;
    std::atomic<int> kicks_{0};
    framework::testing::HeadlessApp app_;
};

TEST_F(NotesLibraryTest, ListsAreNewestFirstStableAndHideTombstonesExceptTheRawLibrary) {
    put_file({meeting("a", 100), meeting("b", 300), meeting("c", 200), meeting("d", 300), meeting("t", 250, true)});
    EXPECT_EQ(ids(call("notes_index")), (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_EQ(ids(call("notes_library")), (std::vector<std::string>{"b", "d", "c", "a"}));
    std::vector<std::string> raw;
    for (const auto& m : notes::library_raw(app())) raw.push_back(m.id);
    EXPECT_EQ(raw, (std::vector<std::string>{"b", "d", "t", "c", "a"}));
    EXPECT_EQ(call("notes_get", {{"id", "t"}}), Json(nullptr));
    EXPECT_EQ(call("notes_get", {{"id", "c"}}).at("title"), "Meeting c");
    EXPECT_EQ(call("notes_index").at(0).at("segment_count"), 2);
}

TEST_F(NotesLibraryTest, SavingAppendsANewMeetingAndReplacesAKnownOneInPlace) {
    put_file({meeting("a", 1), meeting("b", 2)});
    notes::Meeting c = meeting("c", 3);
    c.rev = 7;
    ASSERT_TRUE(notes::save(app(), c).has_value());
    EXPECT_FALSE(c.dirty);  // the caller's copy stays as it was
    notes::Meeting a = meeting("a", 1);
    a.title = "renamed";
    ASSERT_TRUE(notes::save(app(), a).has_value());
    auto rows = in_file();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "renamed");
    EXPECT_EQ(rows[1].id, "b");
    EXPECT_EQ(rows[2].id, "c");
    EXPECT_EQ(rows[2].rev, 7u);
    EXPECT_TRUE(rows[2].dirty);
    EXPECT_GT(rows[2].updated_at, 5u);
    EXPECT_EQ(kicks_, 2);
}

TEST_F(NotesLibraryTest, DeletingLeavesATombstoneAndAnUnknownIdLeavesTheFileAlone) {
    put_file({meeting("a", 1), meeting("b", 2)});
    EXPECT_EQ(call("notes_delete", {{"id", "a"}}), Json(nullptr));
    EXPECT_EQ(kicks_, 1);
    const notes::Meeting t = in_file().at(0);
    notes::Meeting expected = meeting("a", 1);
    expected.deleted = true;
    expected.dirty = true;
    expected.segments.clear();
    expected.participants.clear();
    expected.summary.reset();
    expected.updated_at = t.updated_at;
    EXPECT_EQ(t, expected);  // title, speaker map, rev kept
    EXPECT_EQ(call("notes_library").size(), 1u);

    const std::string before = read_text(file());
    const auto mtime = fs::last_write_time(file());
    EXPECT_EQ(call("notes_delete", {{"id", "nope"}}), Json(nullptr));
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(fs::last_write_time(file()), mtime);
    EXPECT_EQ(kicks_, 1);
}

TEST_F(NotesLibraryTest, RenamingStoresTheTitleAsGivenOrAnswersNoSuchNote) {
    put_file({meeting("a", 1), meeting("t", 2, true)});
    EXPECT_EQ(call_error("notes_rename", {{"id", "t"}, {"title", "x"}}), "no such note");
    EXPECT_EQ(call_error("notes_rename", {{"id", "zz"}, {"title", "x"}}), "no such note");
    EXPECT_EQ(call("notes_rename", {{"id", "a"}, {"title", ""}}), Json(nullptr));
    const notes::Meeting a = in_file().at(0);
    EXPECT_EQ(a.title, "");
    EXPECT_TRUE(a.dirty);
    EXPECT_GT(a.updated_at, 5u);
}

TEST_F(NotesLibraryTest, ACorruptLibraryIsSetAsideKeepingAnEarlierCopyAndTheNextSaveStartsAfresh) {
    fs::create_directories(file().parent_path());
    const std::string first = R"([{"id":"a","title":"","started_at":1,"language":"","segments":[]}])";
    std::ofstream(file()) << first;
    diag::Capture cap;
    EXPECT_EQ(call("notes_index"), Json::array());
    const std::string p = file().string();
    EXPECT_EQ(cap.err_lines(), std::vector<std::string>{
                                   "[meetings] corrupt JSON at " + p +
                                   " (missing field `duration_ms` at line 1 column 2); preserved as " + p +
                                   ".corrupt \xE2\x80\x94 starting empty; recover from the .corrupt file if needed"});
    std::ofstream(file()) << "[{";
    EXPECT_TRUE(notes::library(app()).empty());
    EXPECT_EQ(read_text(p + ".corrupt.1"), first);
    EXPECT_EQ(read_text(p + ".corrupt"), "[{");

    ASSERT_TRUE(notes::save(app(), meeting("n", 1)).has_value());
    EXPECT_EQ(in_file().size(), 1u);
}

TEST_F(NotesLibraryTest, NamingASpeakerSavesEmitsAndAnswersTheRows) {
    put_file({meeting("a", 1), meeting("t", 2, true)});
    const Json rows =
        call("notes_name_speaker", {{"id", "a"}, {"slot", 1001}, {"personId", " p_dom_1001 "}, {"name", " Bob "}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("label"), "Bob");
    EXPECT_EQ(rows[1].at("person_id"), "p_dom_1001");
    EXPECT_EQ(call("notes_participants", {{"id", "a"}}), Json::array({"Ana", "Bob"}));
    app_.wait_idle();
    const auto events = app_.window("main").events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "notes:speakers-updated");
    EXPECT_EQ(events[0].text, "\"a\"");

    // A blank name clears the user's naming; the window's name shows again.
    const Json cleared = call("notes_name_speaker", {{"id", "a"}, {"slot", 1001}, {"personId", "p"}, {"name", "  "}});
    EXPECT_EQ(cleared[1].at("label"), "Bob");  // the dom person keeps the name it was given
    const notes::Meeting a = in_file().at(0);
    EXPECT_FALSE(a.speaker_map.assignments.at("1001").user.has_value());
    EXPECT_EQ(a.speaker_map.assignments.at("1001").dom, "p_dom_1001");
    EXPECT_EQ(a.participants, (std::vector<std::string>{"Ana", "Bob"}));

    EXPECT_EQ(call("notes_speakers", {{"id", "t"}}), Json::array());
    EXPECT_EQ(call("notes_participants", {{"id", "t"}}), Json::array());
    EXPECT_EQ(call_error("notes_name_speaker", {{"id", "t"}, {"slot", 0}, {"personId", "p"}, {"name", "n"}}),
              "meeting not found");
}

TEST_F(NotesLibraryTest, CommandArgumentsAreCheckedBeforeAnythingRuns) {
    put_file({meeting("a", 1)});
    const std::string before = read_text(file());
    struct Case {
        const char* command;
        Json args;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"notes_name_speaker", {{"id", "a"}, {"slot", -1}, {"personId", "p"}, {"name", "n"}}, "slot"},
        {"notes_name_speaker", {{"id", "a"}, {"slot", 4294967296ull}, {"personId", "p"}, {"name", "n"}}, "slot"},
        {"notes_name_speaker", {{"id", "a"}, {"slot", 1}, {"name", "n"}}, "personId"},
        {"notes_rename", {{"id", "a"}}, "title"},
        {"notes_get", {{"id", 3}}, "id"},
        {"notes_delete", Json::object(), "id"},
        {"notes_speakers", Json::object(), "id"},
        {"notes_participants", {{"id", nullptr}}, "id"},
    };
    for (const auto& c : cases) {
        const std::string error = call_error(c.command, c.args);
        EXPECT_EQ(error.rfind("invalid args `" + c.key + "` for command `" + c.command + "`: ", 0), 0u) << error;
    }
    EXPECT_EQ(call_error("notes_name_speaker", cases[0].args),
              "invalid args `slot` for command `notes_name_speaker`: invalid type: integer `-1`, expected u32");
    EXPECT_EQ(call_error("notes_name_speaker", cases[1].args),
              "invalid args `slot` for command `notes_name_speaker`: invalid type: integer `4294967296`, expected u32");
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(kicks_, 0);
}

TEST_F(NotesLibraryTest, ARenameRacingASpeakerNamingKeepsBothChanges) {
    put_file({meeting("a", 1)});
    for (int round = 0; round < 20; ++round) {
        const std::string title = "title " + std::to_string(round);
        const std::string name = "name " + std::to_string(round);
        std::atomic<bool> go{false};
        std::thread rename([&] {
            while (!go) {}
            EXPECT_TRUE(notes_rename(app(), "a", title).has_value());
        });
        std::thread naming([&] {
            while (!go) {}
            EXPECT_TRUE(notes_name_speaker(app(), "a", 1001, "p_user", name).has_value());
        });
        go = true;
        rename.join();
        naming.join();
        const notes::Meeting a = in_file().at(0);
        ASSERT_EQ(a.title, title);
        ASSERT_EQ(a.speaker_map.people.at("p_user").name, name);
    }
}

TEST_F(NotesLibraryTest, SyncNowAndASignInAskForAMeetingSync) {
    shell_commands::sync_now(app());
    EXPECT_EQ(kicks_, 1);
    auth::SIGNED_IN(app());
    EXPECT_EQ(kicks_, 2);
}

}  // namespace library_test
