// The dictionary's record, file forms and the merge of an edited list.
#include "vocab/dictionary.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "store/store.hpp"
#include "base/text_util.hpp"

namespace dictionary_test {

using Json = nlohmann::json;
using dictionary::DictEntry;
namespace fs = std::filesystem;

DictEntry stored(std::string id, std::string word, std::uint64_t rev = 3, bool deleted = false) {
    DictEntry e;
    e.id = std::move(id);
    e.word = std::move(word);
    e.ts = 11;
    e.updated_at = 500;
    e.rev = rev;
    e.deleted = deleted;
    return e;
}

TEST(DictionaryRecord, FileAndReplyFormsKeepEveryKeyInFieldOrder) {
    DictEntry e = stored("1", "Kubernetes");
    e.replacement = "K8s";
    e.source = dictionary::Source::app_context;
    e.frequency_used = 2;
    DictEntry plain = stored("2", "term", 1, false);
    DictEntry tomb = stored("3", "gone", 1, true);
    EXPECT_EQ(dictionary::write_list({e}),
              "[\n  {\n    \"id\": \"1\",\n    \"word\": \"Kubernetes\",\n    \"replacement\": \"K8s\",\n"
              "    \"favorite\": false,\n    \"shared\": false,\n    \"ts\": 11,\n    \"updated_at\": 500,\n"
              "    \"rev\": 3,\n    \"deleted\": false,\n    \"dirty\": false,\n    \"source\": \"app_context\",\n"
              "    \"frequency_used\": 2,\n    \"last_used\": 0\n  }\n]");
    EXPECT_EQ(dictionary::write_list({}), "[]");
    EXPECT_EQ(dictionary::reply_text({plain, tomb}),
              R"([{"id":"2","word":"term","replacement":null,"favorite":false,"shared":false,"ts":11,)"
              R"("updated_at":500,"rev":1,"deleted":false,"dirty":false,"source":"manual","frequency_used":0,)"
              R"("last_used":0}])");
    auto back = dictionary::parse_list(dictionary::write_list({e, plain, tomb}));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, (std::vector<DictEntry>{e, plain, tomb}));
}

TEST(DictionaryRecord, ReadingIsStrict) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"([{"id":"a","word":"w"}])", true},
        {R"([{"id":"a","word":"w","source":{"user_edits":null},"other":1}])", true},
        {R"([{"id":"a"}])", false},
        {R"([{"word":"w"}])", false},
        {R"([{"id":"a","word":"w","source":"elsewhere"}])", false},
        {R"([{"id":"a","word":"w","rev":-1}])", false},
        {R"([{"id":"a","word":"w","ts":1.5}])", false},
        {R"([{"id":"a","word":"w","frequency_used":4294967296}])", false},
        {R"([{"id":"a","word":"w","favorite":"yes"}])", false},
        {R"([{"id":"a","word":"w","id":"b"}])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dictionary::parse_list(c.text).has_value(), c.ok) << c.text;
}

TEST(DictionaryStore, ACorruptFileIsSetAsideAndReadsEmpty) {
    fs::path dir = fs::temp_directory_path() / ("corvolin-dict-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "dictionary.json";
    std::ofstream(file) << R"([{"id":"a"}])";
    diag::Capture cap;
    EXPECT_TRUE(dictionary::load_all_at(file).empty());
    EXPECT_TRUE(fs::exists(dir / "dictionary.json.corrupt"));
    ASSERT_EQ(cap.err_lines().size(), 1u);
    EXPECT_TRUE(cap.err_lines()[0].starts_with("[dictionary] corrupt JSON at ")) << cap.err_lines()[0];
    ASSERT_TRUE(dictionary::save_at(file, {stored("x", "w")}).has_value());
    EXPECT_EQ(dictionary::load_all_at(file).size(), 1u);
    fs::remove_all(dir);
}

TEST(DictionaryReconcile, EditsKeepIdentityAndMarkChanges) {
    const std::uint64_t now = 9000;
    std::vector<DictEntry> store{stored("keep", "same"), stored("fav", "toggle"), stored("drop", "bye"),
                                 stored("dead", "old", 4, true), stored("blank", "was here")};
    DictEntry same = stored("keep", "same");
    same.ts = 0;  // not sent: the stored one stays
    same.source = dictionary::Source::user_edits;
    same.frequency_used = 5;  // only local fields changed: unchanged
    DictEntry fav = stored("fav", "toggle");
    fav.favorite = true;
    DictEntry blank = stored("blank", "   ");
    DictEntry fresh;
    fresh.word = std::string(250, 'w');
    fresh.replacement = std::string(2500, 'r');
    DictEntry revived = stored("dead", "old", 4, false);
    DictEntry marked;
    marked.id = "sent-deleted";
    marked.word = "x";
    marked.deleted = true;

    auto out = dictionary::reconcile_rows(store, {same, fav, blank, fresh, revived, marked}, now);
    ASSERT_EQ(out.size(), 7u);

    EXPECT_EQ(out[0].id, "keep");
    EXPECT_EQ(out[0].ts, 11u);
    EXPECT_EQ(out[0].rev, 3u);
    EXPECT_EQ(out[0].updated_at, 500u);
    EXPECT_FALSE(out[0].dirty);
    EXPECT_EQ(out[0].source, dictionary::Source::user_edits);
    EXPECT_EQ(out[0].frequency_used, 5u);

    EXPECT_EQ(out[1].id, "fav");
    EXPECT_EQ(out[1].rev, 4u);
    EXPECT_EQ(out[1].updated_at, now);
    EXPECT_TRUE(out[1].dirty);

    EXPECT_EQ(out[2].id, "9000-2");  // the third row of the output
    EXPECT_EQ(out[2].word.size(), 200u);
    EXPECT_EQ(out[2].replacement->size(), 2000u);
    EXPECT_EQ(out[2].rev, 1u);
    EXPECT_EQ(out[2].ts, now);
    EXPECT_TRUE(out[2].dirty);

    EXPECT_EQ(out[3].id, "dead");  // a stored tombstone edited back: live, changed
    EXPECT_FALSE(out[3].deleted);
    EXPECT_EQ(out[3].rev, 5u);

    EXPECT_EQ(out[4].id, "sent-deleted");  // an incoming row marked deleted comes out live
    EXPECT_FALSE(out[4].deleted);

    EXPECT_EQ(out[5].id, "drop");  // missing from the edit: a dirty tombstone
    EXPECT_TRUE(out[5].deleted);
    EXPECT_TRUE(out[5].dirty);
    EXPECT_EQ(out[5].rev, 4u);
    EXPECT_EQ(out[5].updated_at, now);

    EXPECT_EQ(out[6].id, "blank");  // blank word dropped from the edit: tombstoned
    EXPECT_TRUE(out[6].deleted);
    EXPECT_EQ(out[6].rev, 4u);
}

TEST(DictionaryReconcile, AStoredTombstoneLeftOutStaysAsItWas) {
    DictEntry dead = stored("dead", "old", 4, true);
    auto out = dictionary::reconcile_rows({dead}, {}, 9000);
    EXPECT_EQ(out, std::vector<DictEntry>{dead});
}

// With `base` (the rows as the page loaded them) a save writes only what the
// page changed since; every row is checked against what it must become.
TEST(DictionaryReconcile, WithABaseOnlyThePagesOwnChangesAreWritten) {
    const std::uint64_t now = 9000;
    auto with = [](DictEntry e, auto change) {
        change(e);
        return e;
    };
    const DictEntry learned = with(stored("learned", "Qib"), [](DictEntry& e) { e.replacement = "CorvoLin"; });
    const DictEntry pulled_x = with(stored("x", "X new", 5), [](DictEntry& e) { e.dirty = false; });
    const DictEntry used = with(stored("used", "busy"), [](DictEntry& e) { e.frequency_used = 7; });
    const std::vector<DictEntry> store{
        stored("same", "same"),
        pulled_x,
        stored("y", "why"),
        learned,
        stored("gone", "bye"),
        stored("pulled-away", "p", 6, true),
        stored("revive", "r", 6, true),
        used,
        stored("caught-up", "new spelling"),
    };
    const std::vector<DictEntry> base{
        stored("same", "same"),
        stored("x", "X old"),
        stored("y", "why"),
        stored("gone", "bye"),
        stored("pulled-away", "p"),
        stored("revive", "r"),
        stored("vanished", "v"),
        stored("vanished-edited", "ve"),
        with(stored("used", "busy"), [](DictEntry& e) { e.frequency_used = 3; }),
        stored("caught-up", "old spelling"),
    };
    const std::vector<DictEntry> sent{
        stored("same", "same"),
        with(stored("x", "X old"), [](DictEntry& e) { e.favorite = true; }),  // a stale copy, favourite toggled
        with(stored("y", "why"), [](DictEntry& e) { e.favorite = true; }),
        stored("pulled-away", "p"),
        stored("revive", "r again"),
        stored("vanished", "v"),
        stored("vanished-edited", "ve2"),
        with(stored("used", "busy"), [](DictEntry& e) { e.frequency_used = 3; }),
        stored("caught-up", "new spelling"),
        with(DictEntry{}, [](DictEntry& e) { e.word = "fresh"; }),
    };

    auto out = dictionary::reconcile_rows(store, sent, now, base);

    struct Want {
        std::string id;
        std::string word;
        bool favorite;
        bool deleted;
        std::uint64_t rev;
        bool dirty;
        std::uint64_t updated_at;
    };
    const std::vector<Want> want{
        {"same", "same", false, false, 3, false, 500},
        {"x", "X new", true, false, 6, true, now},  // the pulled word stays, the toggle lands
        {"y", "why", true, false, 4, true, now},
        {"pulled-away", "p", false, true, 6, false, 500},   // deleted elsewhere, untouched here: stays deleted
        {"revive", "r again", false, false, 7, true, now},  // edited here: back, with the edit
        {"vanished-edited", "ve2", false, false, 1, true, now},
        {"used", "busy", false, false, 3, false, 500},
        {"caught-up", "new spelling", false, false, 3, false, 500},
        {"9000-8", "fresh", false, false, 1, true, now},
        {"learned", "Qib", false, false, 3, false, 500},  // never loaded by the page: as stored
        {"gone", "bye", false, true, 4, true, now},       // loaded, then left out: deleted by the user
    };
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(out[i].id, want[i].id);
        EXPECT_EQ(out[i].word, want[i].word);
        EXPECT_EQ(out[i].favorite, want[i].favorite);
        EXPECT_EQ(out[i].deleted, want[i].deleted);
        EXPECT_EQ(out[i].rev, want[i].rev);
        EXPECT_EQ(out[i].dirty, want[i].dirty);
        EXPECT_EQ(out[i].updated_at, want[i].updated_at);
    }
    EXPECT_EQ(out[9], learned);
    EXPECT_EQ(out[6].frequency_used, 7u);  // the stale usage count does not come back
    EXPECT_EQ(out[8].ts, now);
}

TEST(DictionaryText, TrimCutAndLowerWorkOnCharacters) {
    EXPECT_EQ(text_util::trim_white_space("\u00a0\t kubernetes \u3000"), "kubernetes");
    EXPECT_EQ(text_util::trim_white_space("   "), "");
    EXPECT_EQ(dictionary::text::cut_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(dictionary::text::lower("KUBERNETES \u00c9T\u00c9 \u0414"), "kubernetes \u00e9t\u00e9 \u0434");
}

TEST(DictionaryRecord, ABadRowOfALongFileIsNamedWithItsLineAndColumn) {
    std::vector<dictionary::DictEntry> rows(500);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = "id-" + std::to_string(i);
        rows[i].word = "word " + std::to_string(i);
    }
    std::string text = dictionary::write_list(rows);
    ASSERT_TRUE(dictionary::parse_list(text).has_value());
    // Row 400 (0-based) is the 401st object; each row takes 15 lines after the "[" line.
    const std::string good = "\"favorite\": false,\n    \"shared\"";
    std::size_t at = 0;
    for (int i = 0; i <= 400; ++i) at = text.find(good, at + 1);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 17, "\"favorite\": \"yes\"");
    auto r = dictionary::parse_list(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid type: string \"yes\", expected a boolean at line " +
                             std::to_string(2 + 400 * 15 + 4) + " column 17");
}

}  // namespace dictionary_test
