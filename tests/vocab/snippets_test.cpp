// The snippet record, its file forms and the merge of an edited list.
#include "vocab/snippets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/record_list.hpp"

#include <string>
#include <vector>

namespace snippets_test {

using snippets::SnippetEntry;

SnippetEntry stored(std::string id, std::string trigger, std::string expansion, std::uint64_t rev = 2) {
    SnippetEntry e;
    e.id = std::move(id);
    e.trigger = std::move(trigger);
    e.expansion = std::move(expansion);
    e.ts = 7;
    e.updated_at = 300;
    e.rev = rev;
    return e;
}

TEST(SnippetsRecord, FormsKeepFieldOrderAndReadingIsStrict) {
    SnippetEntry e = stored("s1", "brb", "be right back");
    e.shared = true;
    EXPECT_EQ(snippets::write_list({e}),
              "[\n  {\n    \"id\": \"s1\",\n    \"trigger\": \"brb\",\n    \"expansion\": \"be right back\",\n"
              "    \"favorite\": false,\n    \"shared\": true,\n    \"ts\": 7,\n    \"updated_at\": 300,\n"
              "    \"rev\": 2,\n    \"deleted\": false,\n    \"dirty\": false\n  }\n]");
    SnippetEntry tomb = stored("s2", "x", "y");
    tomb.deleted = true;
    EXPECT_EQ(snippets::reply_text({e, tomb}),
              R"([{"id":"s1","trigger":"brb","expansion":"be right back","favorite":false,"shared":true,"ts":7,)"
              R"("updated_at":300,"rev":2,"deleted":false,"dirty":false}])");
    auto back = snippets::parse_list(snippets::write_list({e, tomb}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (std::vector<SnippetEntry>{e, tomb}));

    for (const char* bad : {R"([{"id":"a","trigger":"t"}])", R"([{"id":"a","trigger":"t","expansion":1}])",
                            R"([{"id":"a","trigger":"t","expansion":"e","ts":-1}])", R"({"id":"a"})"})
        EXPECT_FALSE(snippets::parse_list(bad).has_value()) << bad;
}

TEST(SnippetsReconcile, EditsKeepIdentityAndMarkChanges) {
    const std::uint64_t now = 4242;
    std::vector<SnippetEntry> store{stored("same", "brb", "be right back"), stored("edit", "omw", "on my way"),
                                    stored("gone", "ty", "thank you"), stored("blank", "x", "y")};
    SnippetEntry changed = stored("edit", "omw", "on my way!");
    SnippetEntry blank_trigger = stored("blank", " \t", "y");
    SnippetEntry empty_expansion = stored("", "new", "");
    SnippetEntry fresh = stored("", std::string(250, 't'), "expansion");
    fresh.ts = 0;

    auto out = snippets::reconcile_rows(
        store, {stored("same", "brb", "be right back"), changed, blank_trigger, empty_expansion, fresh}, now);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], stored("same", "brb", "be right back"));
    EXPECT_EQ(out[1].expansion, "on my way!");
    EXPECT_EQ(out[1].rev, 3u);
    EXPECT_EQ(out[1].updated_at, now);
    EXPECT_TRUE(out[1].dirty);
    EXPECT_EQ(out[2].id, "4242-2");
    EXPECT_EQ(out[2].trigger.size(), 200u);
    EXPECT_EQ(out[2].ts, now);
    EXPECT_EQ(out[2].rev, 1u);
    for (std::size_t i : {3u, 4u}) {
        EXPECT_TRUE(out[i].deleted);
        EXPECT_TRUE(out[i].dirty);
        EXPECT_EQ(out[i].rev, 3u);
        EXPECT_EQ(out[i].updated_at, now);
    }
    EXPECT_EQ(out[3].id, "gone");
    EXPECT_EQ(out[4].id, "blank");
}

TEST(SnippetsRecord, FromServerIsTolerant) {
    auto e = snippets::record_kind().from_server(
        "i", nlohmann::json{{"trigger", "t"}, {"ts", "5"}, {"favorite", nullptr}}, 9, 2, false);
    EXPECT_EQ(e.trigger, "t");
    EXPECT_EQ(e.expansion, "");
    EXPECT_EQ(e.ts, 0u);
    EXPECT_FALSE(e.favorite);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.updated_at, 9u);
}

}  // namespace snippets_test
