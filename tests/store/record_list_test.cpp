#include "store/record_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace record_list_test {

struct Row {
    std::string id;
    std::optional<std::string> note;
    bool pinned = false;
    std::uint64_t ts = 0;
    std::uint32_t uses = 0;
    std::uint64_t updated_at = 0;
    std::uint64_t rev = 0;
    bool deleted = false;
    bool dirty = false;
    std::vector<std::string> tags;
    bool operator==(const Row&) const = default;
};

// A field of its own kind (no direct writer): written through its JSON value.
const record_list::Field<Row> TAGS{"tags",
                                   [](const json_util::ObjectReader& r, const char* n, Row& e) {
                                       if (auto t = r.str_list(n)) e.tags = *t;
                                   },
                                   [](nlohmann::ordered_json& o, const char* n, const Row& e) { o[n] = e.tags; }};

const record_list::Codec<Row>& codec() {
    static const record_list::Codec<Row> c{"struct Row",
                                           record_list::text<&Row::id>("id"),
                                           record_list::optional_text<&Row::note>("note"),
                                           record_list::flag<&Row::pinned>("pinned"),
                                           record_list::count<&Row::ts>("ts"),
                                           record_list::count32<&Row::uses>("uses"),
                                           record_list::stamp<Row>(),
                                           TAGS};
    return c;
}

// The list writers lay out the text themselves; it must be byte for byte
// what the general writers make of the same records.
TEST(RecordListTest, ListTextsAreWhatTheGeneralWritersWrite) {
    Row plain{"a", std::nullopt, false, 1, 2, 3, 4, false, true, {}};
    Row odd{"quote \" back \\ nl \n tab \t ctl \x01 del \x7f é 😀",
            std::string("x\r\b\f/"),
            true,
            18'446'744'073'709'551'615ull,
            4'294'967'295u,
            0,
            0,
            true,
            false,
            {"t1", "t\"2"}};
    Row empty_note{"", std::string(), false, 0, 0, 0, 0, false, false, {""}};
    const std::vector<std::vector<Row>> cases = {{}, {plain}, {odd}, {plain, odd, empty_note}, {odd, odd}};
    auto to_value = [](const Row& r) { return codec().write(r); };
    for (const auto& rows : cases) {
        EXPECT_EQ(codec().write_list(rows), json_util::write_rows(rows, to_value)) << rows.size();
        EXPECT_EQ(codec().reply_text(rows), json_util::live_rows_compact(rows, to_value)) << rows.size();
    }
    EXPECT_EQ(codec().write_list({}), "[]");
    EXPECT_EQ(codec().reply_text({odd}), "[]");  // its only row is a tombstone

    // And it reads back to the same records.
    auto back = codec().parse_list(codec().write_list({plain, odd}));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].id, odd.id);
    EXPECT_EQ((*back)[1].note, odd.note);
    EXPECT_EQ((*back)[1].ts, odd.ts);
    EXPECT_EQ((*back)[1].tags, odd.tags);
}

// A kind whose fields all take scalars: its lists are read straight into
// records, and must come out as reading each row's value does, or with the
// same error text.
const record_list::Codec<Row>& scalar_codec() {
    static const record_list::Codec<Row> c{"struct Row",
                                           record_list::text<&Row::id>("id"),
                                           record_list::optional_text<&Row::note>("note"),
                                           record_list::flag<&Row::pinned>("pinned"),
                                           record_list::required_count<&Row::ts>("ts"),
                                           record_list::count32<&Row::uses>("uses"),
                                           record_list::stamp<Row>()};
    return c;
}

TEST(RecordListTest, ListsReadStraightIntoRecordsAsFromTheirValues) {
    const std::string texts[] = {
        R"([{"id":"a","ts":1},{"ts":2,"id":"b","note":"n","pinned":true,"uses":4294967295,"rev":3,"dirty":true}])",
        R"([{"id":"q \" \\ \u00e9 \ud83d\ude00","note":null,"ts":0,"extra":{"x":[1,{"y":null}]},"more":-1.5}])",
        R"( [ { "id" : "a" , "ts" : 18446744073709551615 } ] )",
        "[]",
        R"([{"id":"a"}])",                           // a required count missing
        R"([{"ts":1}])",                             // a required text missing
        R"([{"id":"a","ts":1,"uses":4294967296}])",  // too large for its field
        R"([{"id":"a","ts":-1}])",                   // negative
        R"([{"id":"a","ts":1.0}])",                  // not an integer
        R"([{"id":"a","ts":1,"pinned":null}])",      // null is no boolean
        R"([{"id":"a","ts":1,"note":5}])",           // mistyped
        R"([{"id":["a"],"ts":1}])",                  // an array where a text goes
        R"([{"id":"a","ts":1,"id":"b"}])",           // a repeated key
        R"([{"id":"a","ts":1,"x":{"k":1,"k":2}}])",  // a repeated key below an unknown one
        R"([{"id":"a","ts":1},7])",                  // a row that is no object
        R"({"id":"a","ts":1})",                      // no list
        R"([{"id":"a","ts":1}] [])",                 // trailing text
        R"([{"id":"a","ts":1},])",                   // trailing comma
        "[{\"id\":\"a\x01\",\"ts\":1}]",             // a control character
    };
    const auto& c = scalar_codec();
    for (const auto& text : texts) {
        auto want = json_util::parse_rows(
            text, [&](const nlohmann::json& v, const json_util::Where& w) { return c.read(v, w); });
        auto got = c.parse_list(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (want)
            EXPECT_EQ(*got, *want) << text;
        else
            EXPECT_EQ(got.error(), want.error()) << text;
    }
}

// Long lists are read in two halves at once: whatever the text, the rows or
// the error must be those of reading it whole.
TEST(RecordListTest, LongListsReadInHalvesAsWhole) {
    const auto& c = scalar_codec();
    std::vector<Row> rows;
    for (std::uint64_t i = 0; i < 12'000; ++i) {
        Row r;
        r.id = "row-" + std::to_string(i);
        if (i % 3 == 0) r.note = "a note for row " + std::to_string(i);
        r.pinned = i % 7 == 0;
        r.ts = 1'700'000'000'000 + i;
        r.uses = static_cast<std::uint32_t>(i % 11);
        rows.push_back(r);
    }
    const std::string pretty = c.write_list(rows);
    const std::string compact = c.reply_text(rows);
    ASSERT_GE(compact.size(), c.SPLIT_BYTES);
    // `text` with `what` put in place of the first `from` at or after `at`.
    auto changed = [](std::string text, std::size_t at, const std::string& from, const std::string& what) {
        text.replace(text.find(from, at), from.size(), what);
        return text;
    };
    const std::string late = "\"id\":\"row-9000\"", late_pretty = "\"id\": \"row-9000\"";
    const std::string early_pretty = "\"id\": \"row-10\"";
    const std::string texts[] = {
        pretty, compact,
        // a record that starts a line of its own inside another past the middle
        changed(compact, 0, late, late + ",\"x\":[\n  {\"k\":1}]"),
        changed(pretty, 0, late_pretty, late_pretty + ",\"x\":[\n  {\"k\":1}]"),
        changed(pretty, 0, late_pretty, late_pretty + ",\"x\":[1,\n  {\"k\":1}]"),
        changed(pretty, pretty.size() * 3 / 4, "\"ts\": ", "\"ts\": -"),  // an error in the second half
        changed(pretty, 0, early_pretty, early_pretty + ",\"ts\":1"),     // and in the first
        pretty + " []",                                                   // trailing text
        changed(pretty, pretty.size() / 2, "\n  {", "\n  ,{"),            // a comma too many at the cut
        changed(pretty, pretty.size() / 2, "},\n  {", "}\n  {"),          // no comma at the cut
    };
    for (const auto& text : texts) {
        auto want = json_util::parse_rows(
            text, [&](const nlohmann::json& v, const json_util::Where& w) { return c.read(v, w); });
        auto got = c.parse_list(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << (want ? got.error() : want.error());
        if (want) {
            EXPECT_EQ(want->size(), rows.size());
            EXPECT_TRUE(*got == *want);
        } else {
            EXPECT_EQ(got.error(), want.error());
        }
    }
}

}  // namespace record_list_test
