#include "store/record_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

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

}  // namespace
