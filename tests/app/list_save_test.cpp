// The list views' whole-list saves against the account-service peer's sync
// server: rows that arrive between the page's load and its save (learned,
// harvested, pulled) survive a save that sends what the page loaded as its
// base, and only the page's own deletions reach the server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "app/shell_commands.hpp"
#include "support/sync_fixture.hpp"
#include "vocab/harvest.hpp"

namespace list_save_test {

using synctest::dict_row;
using synctest::Json;
using synctest::snip_row;

Json without(const Json& rows, const std::string& id) {
    Json out = Json::array();
    for (const auto& r : rows)
        if (r["id"] != id) out.push_back(r);
    return out;
}

void flip_favorite(Json& rows, const std::string& id) {
    for (auto& r : rows)
        if (r["id"] == id) r["favorite"] = !r["favorite"].get<bool>();
}

const dictionary::DictEntry* row(const std::vector<dictionary::DictEntry>& rows, const std::string& word) {
    for (const auto& r : rows)
        if (r.word == word) return &r;
    return nullptr;
}

class ListSavePeerTest : public synctest::SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        commands::register_shell_commands();
        commands::register_sync_commands();  // get_dictionary, get_snippets
        prefs("cloud");
    }

    Json call(std::string_view cmd, Json args = Json::object()) {
        auto r = app_.invoke("main", cmd, std::move(args));
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        workers::wait_all();
        return r ? *r : Json();
    }
    void sync() {
        workers::wait_all();
        ASSERT_TRUE(record_sync::run(app()).has_value());
    }
    std::set<std::string> deleted_on_server(const std::string& type) {
        std::set<std::string> ids;
        for (const auto& r : svc_.sync_server().records("personal"))
            if (r.type == type && r.deleted) ids.insert(r.id);
        return ids;
    }
    Json server_payload(const std::string& type, const std::string& id) {
        auto r = svc_.sync_server().record("personal", type, id);
        return r ? Json::parse(r->payload) : Json();
    }

    // One page session: the page loads the list; meanwhile a correction is
    // learned, a word harvested and x renamed by another device; the page
    // then deletes a, marks x (its stale copy) and y favourite, and saves.
    // Returns the live rows afterwards.
    std::vector<dictionary::DictEntry> session(bool with_base) {
        put_dict({dict_row("a", "alpha", 1, true), dict_row("x", "X old", 1, true), dict_row("y", "why", 1, true)});
        sync();
        const Json loaded = call("get_dictionary");
        EXPECT_EQ(loaded.size(), 3u);

        EXPECT_TRUE(dictionary::learn(app(), "qib", "CorvoLin").has_value());
        EXPECT_EQ(harvest::absorb(app(), {"Zorblatt"}), std::vector<std::string>{"Zorblatt"});
        svc_.sync_server().put(
            "personal", "DICT", "x",
            Json{{"favorite", false}, {"replacement", nullptr}, {"shared", false}, {"ts", 1}, {"word", "X pulled"}}
                .dump());
        sync();
        EXPECT_TRUE(row(dictionary::load(app()), "X pulled"));

        Json entries = without(loaded, "a");
        flip_favorite(entries, "x");
        flip_favorite(entries, "y");
        Json args{{"entries", entries}};
        if (with_base) args["base"] = loaded;
        EXPECT_EQ(call("set_dictionary", args), Json(nullptr));
        sync();
        EXPECT_FALSE(record_sync::has_dirty(app()));
        return dictionary::load(app());
    }
};

TEST_F(ListSavePeerTest, WithABaseRowsArrivingBetweenLoadAndSaveSurvive) {
    const auto live = session(true);
    EXPECT_EQ(deleted_on_server("DICT"), std::set<std::string>{"a"});
    const auto* learned = row(live, "qib");
    ASSERT_TRUE(learned);
    EXPECT_EQ(server_payload("DICT", learned->id)["replacement"], "CorvoLin");
    EXPECT_TRUE(row(live, "Zorblatt"));
    EXPECT_EQ(server_payload("DICT", "x"),
              Json::parse(R"({"favorite":true,"replacement":null,"shared":false,"ts":1,"word":"X pulled"})"));
    EXPECT_EQ(server_payload("DICT", "y")["favorite"], true);
}

// Pages that send no base still get the whole-list rules: what they did not
// send is deleted, and a stale copy reverts the pulled change.
TEST_F(ListSavePeerTest, WithoutABaseTheWholeListRulesHold) {
    const auto live = session(false);
    EXPECT_FALSE(row(live, "qib"));
    EXPECT_FALSE(row(live, "Zorblatt"));
    const auto deleted = deleted_on_server("DICT");
    EXPECT_EQ(deleted.size(), 3u);  // a, the learned rule and the harvested word
    EXPECT_TRUE(deleted.contains("a"));
    EXPECT_EQ(server_payload("DICT", "x")["word"], "X old");
    EXPECT_EQ(server_payload("DICT", "y")["favorite"], true);
}

TEST_F(ListSavePeerTest, ASnippetPulledMeanwhileSurvivesAnAddedSnippet) {
    put_snip({snip_row("s1", "brb", "be right back", 1, true)});
    sync();
    const Json loaded = call("get_snippets");
    svc_.sync_server().put(
        "personal", "SNIP", "s2",
        Json{{"expansion", "on my way"}, {"favorite", false}, {"shared", false}, {"trigger", "omw"}, {"ts", 2}}.dump());
    sync();

    Json entries = loaded;
    entries.insert(entries.begin(), Json{{"id", "s3"},
                                         {"trigger", "sig"},
                                         {"expansion", "Best, A"},
                                         {"favorite", false},
                                         {"shared", false},
                                         {"ts", 3}});
    EXPECT_EQ(call("set_snippets", Json{{"entries", entries}, {"base", loaded}}), Json(nullptr));
    sync();
    std::set<std::string> triggers;
    for (const auto& s : snippets::load(app())) triggers.insert(s.trigger);
    EXPECT_EQ(triggers, (std::set<std::string>{"brb", "omw", "sig"}));
    EXPECT_TRUE(deleted_on_server("SNIP").empty());
    EXPECT_EQ(server_payload("SNIP", "s3")["trigger"], "sig");
}

}  // namespace list_save_test
