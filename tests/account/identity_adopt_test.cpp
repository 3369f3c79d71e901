// Adoption of the signed-out dictionary and snippets, and the leak repair,
// on fixture profile trees.
#include "account/identity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

#include "base/diag.hpp"
#include "support/sync_fixture.hpp"

namespace identity_adopt_test {

using synctest::Json;
namespace fs = std::filesystem;

class AdoptPeerTest : public synctest::SyncFixture {
protected:
    fs::path profiles() { return app().data_dir() / "profiles"; }
    fs::path local() { return profiles() / "local"; }
    void write(const fs::path& p, const Json& v) { synctest::write_bytes(p, v.dump()); }
    Json read(const fs::path& p) { return Json::parse(synctest::read_text(p)); }
    bool has_line(const diag::Capture& cap, const std::string& line) {
        auto lines = cap.out_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(AdoptPeerTest, TheFirstSignInAdoptsOnceAndTheRepairLeavesThoseRecordsAlone) {
    const fs::path me = profile();
    write(local() / "dictionary.json",
          Json::parse(R"([{"id":"1","word":"Kubernetes","extra":"kept"},{"id":"2","word":"kubernetes "},
                          {"id":"3","word":"Helm","extra":"kept"},{"id":"4","word":"Gone","deleted":true},
                          {"id":"5","word":"  "},{"id":"6","word":"helm"}])"));
    write(local() / "snippets.json", Json::parse(R"([{"id":"a","trigger":"brb","expansion":"be right back"}])"));
    Json leak = Json::parse(R"({"id":"imp-5-0","word":"leaked","rev":7})");
    write(me / "dictionary.json", Json::array({Json::parse(R"({"id":"u1","word":"KUBERNETES"})"),
                                               Json::parse(R"({"id":"u2","word":"helm","deleted":true})"), leak}));
    const std::uint64_t now = clk::now_ms();
    const std::string adopted_id = "imp-" + std::to_string(now) + "-0";

    {
        diag::Capture cap;
        identity::adopt_and_repair(app());
        EXPECT_TRUE(has_line(cap, "[identity] adopted 2 local item(s) into u_user-1 (once per device)"));
        EXPECT_TRUE(has_line(cap, "[identity] repaired 1 leaked record(s) in u_user-1"));
    }

    Json dict = read(me / "dictionary.json");
    ASSERT_EQ(dict.size(), 4u);
    EXPECT_EQ(dict[2]["id"], "imp-5-0");
    EXPECT_EQ(dict[2]["deleted"], true);
    EXPECT_EQ(dict[2]["rev"], 8);
    EXPECT_EQ(dict[3], (Json{{"id", adopted_id},
                             {"word", "Helm"},
                             {"extra", "kept"},
                             {"updated_at", now},
                             {"rev", 1},
                             {"deleted", false},
                             {"dirty", true}}));
    EXPECT_EQ(read(me / "leaked-dictionary.json"), Json::array({leak}));
    Json snip = read(me / "snippets.json");
    ASSERT_EQ(snip.size(), 1u);
    // The number runs on from the dictionary's: ids are unique across kinds.
    EXPECT_EQ(snip[0]["id"], "imp-" + std::to_string(now) + "-1");
    EXPECT_EQ(snip[0]["deleted"], false);

    EXPECT_EQ(synctest::read_text(profiles() / ".local-imported"), "1");
    EXPECT_EQ(synctest::read_text(me / ".leak-repaired"), "1");
    EXPECT_FALSE(fs::exists(local() / "dictionary.json"));
    EXPECT_TRUE(fs::exists(local() / "dictionary.json.imported"));
    EXPECT_TRUE(fs::exists(local() / "snippets.json.imported"));

    // Later runs (the other thread, the next launch) change nothing.
    auto before = files();
    identity::adopt_and_repair(app());
    EXPECT_EQ(files(), before);
    // The typed stores read what was written.
    EXPECT_EQ(dictionary::load(app()).size(), 2u);
    EXPECT_EQ(snippets::load(app()).size(), 1u);
}

// Adopted in the same millisecond, a dictionary row and a snippet still get
// ids of their own, so the one push that carries both gives each its own
// acknowledgement.
TEST_F(AdoptPeerTest, AnAdoptedRowAndSnippetPushedTogetherKeepTheirOwnAcknowledgements) {
    write(local() / "dictionary.json", Json::parse(R"([{"id":"1","word":"Helm"}])"));
    write(local() / "snippets.json", Json::parse(R"([{"id":"a","trigger":"brb","expansion":"be right back"}])"));
    identity::adopt_and_repair(app());
    workers::wait_all();  // the pass the adoption asked for (local mode: it does nothing)
    prefs("cloud");
    ASSERT_TRUE(record_sync::run(app()).has_value());

    auto dict = dictionary::load_all(app());
    auto snip = snippets::load_all(app());
    ASSERT_EQ(dict.size(), 1u);
    ASSERT_EQ(snip.size(), 1u);
    EXPECT_NE(dict[0].id, snip[0].id);
    auto d = svc_.sync_server().record("personal", "DICT", dict[0].id);
    auto s = svc_.sync_server().record("personal", "SNIP", snip[0].id);
    ASSERT_TRUE(d.has_value() && s.has_value());
    EXPECT_NE(d->rev, s->rev);
    EXPECT_EQ(std::make_tuple(dict[0].rev, dict[0].updated_at, dict[0].dirty),
              std::make_tuple(d->rev, d->updated_at, false));
    EXPECT_EQ(std::make_tuple(snip[0].rev, snip[0].updated_at, snip[0].dirty),
              std::make_tuple(s->rev, s->updated_at, false));
}

TEST_F(AdoptPeerTest, AFailedWriteAdoptsNothingAndTheNextRunTriesAgain) {
    const fs::path me = profile();
    write(local() / "dictionary.json", Json::parse(R"([{"id":"3","word":"Helm"}])"));
    write(local() / "snippets.json", Json::parse(R"([{"id":"a","trigger":"brb","expansion":"be right back"}])"));
    fs::create_directories(me / "dictionary.json.tmp");  // the atomic write cannot create its file

    identity::adopt_and_repair(app());
    EXPECT_FALSE(fs::exists(me / "dictionary.json"));
    EXPECT_FALSE(fs::exists(profiles() / ".local-imported"));
    EXPECT_TRUE(fs::exists(local() / "dictionary.json"));
    EXPECT_TRUE(fs::exists(local() / "snippets.json"));
    ASSERT_EQ(read(me / "snippets.json").size(), 1u);

    fs::remove(me / "dictionary.json.tmp");
    clk::sleep_for(std::chrono::milliseconds(5));
    identity::adopt_and_repair(app());
    Json dict = read(me / "dictionary.json");
    ASSERT_EQ(dict.size(), 1u);
    EXPECT_EQ(dict[0]["word"], "Helm");
    EXPECT_EQ(dict[0]["deleted"], false);
    Json snip = read(me / "snippets.json");
    ASSERT_EQ(snip.size(), 1u);  // not adopted twice
    EXPECT_EQ(snip[0]["deleted"], false);
    EXPECT_TRUE(fs::exists(profiles() / ".local-imported"));
    EXPECT_TRUE(fs::exists(local() / "dictionary.json.imported"));
}

TEST_F(AdoptPeerTest, MarkersDecideWhoAdopts) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool adopts;
        bool device_marker;
    };
    const Case cases[] = {
        {"signed out", [&] { ASSERT_TRUE(auth::clear(app()).has_value()); }, false, false},
        {"another account adopted on this device", [&] { synctest::write_bytes(profiles() / ".local-imported", "1"); },
         false, true},
        {"earlier per-profile mark", [&] { synctest::write_bytes(profile() / "local-imported", "x"); }, false, true},
        {"first account", [] {}, true, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(profiles(), ec);
        sign_in("user-1");
        write(local() / "dictionary.json", Json::parse(R"([{"id":"3","word":"Helm"}])"));
        c.arrange();
        const fs::path me = profile();
        identity::adopt_and_repair(app());
        EXPECT_EQ(fs::exists(me / "dictionary.json") && me.filename() != "local", c.adopts) << c.name;
        EXPECT_EQ(fs::exists(profiles() / ".local-imported"), c.device_marker) << c.name;
        EXPECT_EQ(fs::exists(local() / "dictionary.json"), !c.adopts) << c.name;
        if (me.filename() == "local") {
            EXPECT_FALSE(fs::exists(me / ".leak-repaired")) << c.name;
        }
    }
}

TEST_F(AdoptPeerTest, TheRepairRaisesRevisionsAndSkipsTombstones) {
    const fs::path me = profile();
    write(me / "snippets.json", Json::parse(R"([
        {"id":"imp-1-0","trigger":"a","expansion":"x","rev":7},
        {"id":"imp-1-1","trigger":"b","expansion":"x"},
        {"id":"imp-1-2","trigger":"c","expansion":"x","rev":"7"},
        {"id":"imp-1-3","trigger":"d","expansion":"x","rev":-3},
        {"id":"imp-","trigger":"e","expansion":"x","rev":0},
        {"id":"imp-1-5","trigger":"f","expansion":"x","rev":2,"deleted":true,"dirty":false},
        {"id":"own","trigger":"g","expansion":"x","rev":2}])"));
    identity::repair_leaked_imports(app());
    Json snip = read(me / "snippets.json");
    std::vector<Json> revs, deleted;
    for (const auto& r : snip) {
        revs.push_back(r.value("rev", Json(nullptr)));
        deleted.push_back(r.value("deleted", Json(nullptr)));
    }
    EXPECT_EQ(revs, (std::vector<Json>{8, 1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(deleted, (std::vector<Json>{true, true, true, true, true, true, nullptr}));
    EXPECT_EQ(snip[5]["dirty"], false);
    EXPECT_EQ(read(me / "leaked-snippets.json").size(), 5u);
    EXPECT_FALSE(fs::exists(me / "leaked-dictionary.json"));
}

}  // namespace identity_adopt_test
