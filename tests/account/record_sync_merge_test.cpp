// The merge rules of record sync on in-memory lists.
#include "account/record_sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "vocab/dictionary.hpp"
#include "store/history.hpp"
#include "vocab/snippets.hpp"
#include "account/syncable.hpp"
#include "base/json_util.hpp"

namespace record_sync_merge_test {

using Json = nlohmann::json;
using dictionary::DictEntry;
using history::HistoryEntry;
using record_sync::PulledItem;

DictEntry row(std::string id, std::string word, std::uint64_t updated_at, bool dirty = false, bool shared = false) {
    DictEntry e;
    e.id = std::move(id);
    e.word = std::move(word);
    e.updated_at = updated_at;
    e.rev = 1;
    e.dirty = dirty;
    e.shared = shared;
    return e;
}

PulledItem item(std::string id, std::string word, std::uint64_t updated_at, bool deleted = false,
                std::uint64_t rev = 9) {
    PulledItem p;
    p.id = std::move(id);
    p.type = "DICT";
    p.payload = Json{{"word", word}, {"favorite", true}, {"shared", false}, {"ts", 5}, {"replacement", nullptr}};
    p.updated_at = updated_at;
    p.rev = rev;
    p.deleted = deleted;
    return p;
}

TEST(MergeOne, PulledItemsReplaceOnlyStrictlyNewerRecords) {
    struct Case {
        const char* name;
        std::vector<DictEntry> local;
        PulledItem pulled;
        bool shared;
        bool changed;
        std::vector<DictEntry> expect;
    };
    DictEntry replaced = row("a", "new", 200);
    replaced.favorite = true;
    replaced.ts = 5;
    replaced.rev = 9;
    DictEntry tomb = replaced;
    tomb.deleted = true;
    DictEntry zero = row("z", "new", 0);
    zero.favorite = true;
    zero.ts = 5;
    zero.rev = 9;
    DictEntry team = replaced;
    team.shared = true;

    const Case cases[] = {
        {"same time: local wins",
         {row("a", "old", 200, true)},
         item("a", "new", 200),
         false,
         false,
         {row("a", "old", 200, true)}},
        {"older: local wins", {row("a", "old", 200)}, item("a", "new", 100), false, false, {row("a", "old", 200)}},
        {"newer replaces a dirty record", {row("a", "old", 100, true)}, item("a", "new", 200), false, true, {replaced}},
        {"newer tombstone", {row("a", "old", 100, true)}, item("a", "new", 200, true), false, true, {tomb}},
        {"time 0 never replaces", {row("z", "old", 0)}, item("z", "new", 0), false, false, {row("z", "old", 0)}},
        {"time 0 appended when unknown",
         {row("a", "x", 1)},
         item("z", "new", 0),
         false,
         true,
         {row("a", "x", 1), zero}},
        {"team namespace marks shared", {row("a", "old", 100)}, item("a", "new", 200), true, true, {team}},
        {"personal namespace unmarks shared",
         {row("a", "old", 100, false, true)},
         item("a", "new", 200),
         false,
         true,
         {replaced}},
    };
    for (const auto& c : cases) {
        auto list = c.local;
        std::vector<std::size_t> at;
        bool changed = record_sync::apply_pulled(list, {c.pulled}, c.shared, &at);
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(list, c.expect) << c.name;
        std::unordered_set<std::string> ids;
        for (std::size_t i : at) ids.insert(list.at(i).id);
        EXPECT_EQ(ids.count(c.pulled.id), c.changed ? 1u : 0u) << c.name;
    }
}

TEST(MergeOne, EveryItemIsAppliedAndFromServerZeroesLocalFields) {
    DictEntry counted = row("a", "old", 100);
    counted.frequency_used = 7;
    counted.last_used = 99;
    counted.source = dictionary::Source::app_context;
    std::vector<DictEntry> list{counted, row("b", "keep", 500)};
    bool changed = record_sync::apply_pulled(list, {item("b", "lose", 400), item("a", "new", 200)}, false);
    EXPECT_TRUE(changed);
    EXPECT_EQ(list[0].word, "new");
    EXPECT_EQ(list[0].frequency_used, 0u);
    EXPECT_EQ(list[0].last_used, 0u);
    EXPECT_EQ(list[0].source, dictionary::Source::manual);
    EXPECT_EQ(list[1].word, "keep");
}

TEST(ApplyPushed, AcknowledgedRecordsTakeTheServersTimeAndRevisionAndAreClean) {
    record_sync::PushResp reply;
    reply.applied = {{"a", 3, 1000}, {"gone", 4, 1001}, {"a", 5, 1002}};
    auto acks = record_sync::ack_map(reply);
    DictEntry a = row("a", "x", 10, true, true);
    a.deleted = true;
    std::vector<DictEntry> list{a, row("b", "y", 20, true)};
    record_sync::apply_pushed(list, acks);
    EXPECT_EQ(list[0].updated_at, 1002u);  // the later acknowledgement of an id wins
    EXPECT_EQ(list[0].rev, 5u);
    EXPECT_FALSE(list[0].dirty);
    EXPECT_TRUE(list[0].deleted);
    EXPECT_EQ(list[1], row("b", "y", 20, true));
}

TEST(MergeConcurrentEdits, EditsSavedDuringAPassAreKept) {
    // snapshot: what the pass loaded; working: after acks/pulls; current: the file now.
    struct Case {
        const char* name;
        std::vector<DictEntry> snapshot, working, current;
        std::unordered_set<std::string> pulled;
        std::vector<DictEntry> expect;
    };
    const Case cases[] = {
        {"untouched file: working stands",
         {row("a", "v1", 10, true)},
         {row("a", "v1", 900)},
         {row("a", "v1", 10, true)},
         {},
         {row("a", "v1", 900)}},
        {"edit during the push beats the acknowledgement and stays dirty",
         {row("a", "v1", 10, true)},
         {row("a", "v1", 900)},
         {row("a", "v2", 20, true)},
         {},
         {row("a", "v2", 20, true)}},
        {"pulled newer beats an older concurrent edit",
         {row("a", "v1", 10)},
         {row("a", "srv", 900)},
         {row("a", "v2", 20, true)},
         {"a"},
         {row("a", "srv", 900)}},
        {"newer concurrent edit beats a pull",
         {row("a", "v1", 10)},
         {row("a", "srv", 900)},
         {row("a", "v2", 950, true)},
         {"a"},
         {row("a", "v2", 950, true)}},
        {"tie with a pull: the file wins",
         {row("a", "v1", 10)},
         {row("a", "srv", 900)},
         {row("a", "v2", 900, true)},
         {"a"},
         {row("a", "v2", 900, true)}},
        {"new record in the file is appended",
         {row("a", "v1", 10)},
         {row("a", "v1", 10)},
         {row("n", "new", 30, true), row("a", "v1", 10)},
         {},
         {row("a", "v1", 10), row("n", "new", 30, true)}},
        {"record removed from the file stays",
         {row("a", "v1", 10), row("b", "v1", 10)},
         {row("a", "v1", 10), row("b", "v1", 10)},
         {row("a", "v1", 10)},
         {},
         {row("a", "v1", 10), row("b", "v1", 10)}},
    };
    for (const auto& c : cases) {
        auto working = c.working;
        syncable::merge_concurrent_edits(working, c.current, c.snapshot, c.pulled);
        EXPECT_EQ(working, c.expect) << c.name;
    }
}

TEST(MergeConcurrentEdits, UsageCountedDuringAPassIsNotUndone) {
    DictEntry snap = row("a", "v1", 10, true);
    DictEntry counted = snap;
    counted.frequency_used = 4;
    counted.last_used = 777;
    std::vector<DictEntry> working{row("a", "v1", 900)};
    syncable::merge_concurrent_edits(working, {counted}, {snap});
    ASSERT_EQ(working.size(), 1u);
    EXPECT_EQ(working[0].updated_at, 900u);
    EXPECT_FALSE(working[0].dirty);
    EXPECT_EQ(working[0].frequency_used, 4u);
    EXPECT_EQ(working[0].last_used, 777u);
}

TEST(MergeConcurrentEdits, HistoryEditedWhilePushedStaysDirtyAndANewEntryLandsAtTheEnd) {
    auto entry = [](std::string id, std::string polished, std::uint64_t at, bool dirty) {
        HistoryEntry e;
        e.id = std::move(id);
        e.polished = std::move(polished);
        e.updated_at = at;
        e.dirty = dirty;
        return e;
    };
    std::vector<HistoryEntry> snapshot{entry("h1", "first", 100, true)};
    std::vector<HistoryEntry> working{entry("h1", "first", 5000, false)};  // acknowledged at server time 5000
    std::vector<HistoryEntry> current{entry("h2", "appended", 120, true), entry("h1", "repolished", 110, true)};
    syncable::merge_concurrent_edits(working, current, snapshot);
    ASSERT_EQ(working.size(), 2u);
    EXPECT_EQ(working[0], entry("h1", "repolished", 110, true));
    EXPECT_EQ(working[1], entry("h2", "appended", 120, true));
}

template <class T>
std::string payload_text(const T& r) {
    std::string out;
    record_list::kind_of<T>().append_payload(out, r);
    return out;
}

TEST(Payloads, KeysInSortedOrderAndTolerantFromServer) {
    DictEntry d = row("a", "Kube", 1);
    d.ts = 42;
    EXPECT_EQ(payload_text(d), R"({"favorite":false,"replacement":null,"shared":false,"ts":42,"word":"Kube"})");
    snippets::SnippetEntry s;
    s.trigger = "brb";
    s.expansion = "be right back";
    s.shared = true;
    EXPECT_EQ(payload_text(s),
              R"({"expansion":"be right back","favorite":false,"shared":true,"trigger":"brb","ts":0})");
    // Written as the JSON writer writes the same object, escapes included.
    const std::string odd = "say \"hi\"\\ \n\t\x01 caf\u00e9 \U0001F600";
    d.word = odd;
    d.replacement = odd + "!";
    d.favorite = d.shared = true;
    d.ts = UINT64_MAX;
    EXPECT_EQ(
        payload_text(d),
        Json({{"favorite", true}, {"replacement", odd + "!"}, {"shared", true}, {"ts", UINT64_MAX}, {"word", odd}})
            .dump());
    s.trigger = odd;
    s.expansion = "";
    s.favorite = true;
    s.shared = false;
    EXPECT_EQ(payload_text(s),
              Json({{"expansion", ""}, {"favorite", true}, {"shared", false}, {"trigger", odd}, {"ts", 0}}).dump());

    struct Case {
        Json payload;
        std::string word;
        std::optional<std::string> replacement;
        bool favorite;
        std::uint64_t ts;
        dictionary::Source source;
    };
    const Case cases[] = {
        {Json::object(), "", std::nullopt, false, 0, dictionary::Source::manual},
        {Json{{"word", "w"}, {"ts", "12"}, {"favorite", 1}}, "w", std::nullopt, false, 0, dictionary::Source::manual},
        {Json{{"word", "w"}, {"replacement", "r"}, {"ts", 12}, {"source", "app_context"}}, "w", "r", false, 12,
         dictionary::Source::app_context},
        {Json{{"source", "elsewhere"}, {"ts", -3}}, "", std::nullopt, false, 0, dictionary::Source::manual},
        {Json{{"source", Json{{"bulk_import", nullptr}}}}, "", std::nullopt, false, 0, dictionary::Source::bulk_import},
        {Json("not an object"), "", std::nullopt, false, 0, dictionary::Source::manual},
    };
    for (const auto& c : cases) {
        DictEntry e = dictionary::record_kind().from_server("id1", c.payload, 77, 3, true);
        EXPECT_EQ(e.id, "id1");
        EXPECT_EQ(e.word, c.word) << c.payload.dump();
        EXPECT_EQ(e.replacement, c.replacement) << c.payload.dump();
        EXPECT_EQ(e.favorite, c.favorite) << c.payload.dump();
        EXPECT_EQ(e.ts, c.ts) << c.payload.dump();
        EXPECT_EQ(e.source, c.source) << c.payload.dump();
        EXPECT_EQ(e.updated_at, 77u);
        EXPECT_EQ(e.rev, 3u);
        EXPECT_TRUE(e.deleted);
        EXPECT_FALSE(e.dirty);
    }
}

TEST(WireRecords, RepliesDecodeWithTheirDefaultsAndRequiredKeys) {
    auto push = record_sync::decode_push(Json::object());
    ASSERT_TRUE(push.has_value());
    EXPECT_TRUE(push->applied.empty());
    EXPECT_FALSE(record_sync::decode_push(Json::parse(R"({"applied":[{"id":"a","rev":1}]})")).has_value());
    EXPECT_FALSE(
        record_sync::decode_push(Json::parse(R"({"applied":[{"id":"a","rev":-1,"updatedAt":1}]})")).has_value());

    auto pull = record_sync::decode_pull(Json::parse(R"({"items":[{"id":"a","type":"DICT","extra":1}]})"));
    ASSERT_TRUE(pull.has_value());
    EXPECT_EQ(pull->cursor, 0u);
    ASSERT_EQ(pull->items.size(), 1u);
    EXPECT_TRUE(pull->items[0].payload.is_null());
    EXPECT_EQ(pull->items[0].updated_at, 0u);
    EXPECT_FALSE(pull->items[0].deleted);
    EXPECT_FALSE(record_sync::decode_pull(Json::parse(R"({"items":[{"id":"a"}]})")).has_value());
}


// Replies read from their text a piece at a time come out as reading the
// whole value would have them: the same items, or the same error text.
TEST(WireRecords, RepliesReadFromTheirTextAsFromTheirValue) {
    auto slowly = [](const std::string& text, auto decode) -> decltype(decode(Json())) {
        auto doc = json_util::parse_strict(text);
        if (!doc) return std::unexpected("error decoding response body: " + doc.error());
        return decode(*doc);
    };
    const std::string pulls[] = {
        R"({"cursor":7,"items":[{"deleted":false,"id":"a","payload":{"word":"x","n":[1,2.5]},"rev":3,"type":"DICT","updatedAt":9},{"id":"b","type":"SNIP","deleted":true,"extra":{"k":1}}]})",
        R"({"items":[],"other":[1,{"z":null}]})",
        "{}",
        R"({"cursor":1,"items":[{"id":"a","type":"DICT"}],"cursor":2})",
        R"({"items":[{"id":"a"}]})",
        R"({"items":{"id":"a"}})",
        R"({"items":[{"id":"a","type":"DICT","payload":{"w":1,"w":2}}]})",
        R"({"items":[{"id":"a","type":"DICT","rev":-1}]})",
        R"({"items":[{"id":"a","type":"DICT","rev":1.5}]})",
        R"({"items":[{"id":"a","type":"DICT","deleted":"yes"}]})",
        R"({"items":[{"id":"a","type":["DICT"]}]})",
        R"({"items":[{"id":null,"type":"DICT"}]})",
        R"({"items":[{"type":"DICT","payload" : { "word" : "x\u00e9" , "n":[ 1 ] },"id":"a"}]})",
        R"({"items":[{"id":"a","type":"DICT","payload":null}]})",
        R"({"items":[{"id":"a","type":"DICT","rev":1.5}]})",
        R"({"items":[{"id":"a","type":"DICT","deleted":"yes"}]})",
        R"({"items":[{"id":"a","type":["DICT"]}]})",
        R"({"items":[{"id":null,"type":"DICT"}]})",
        R"({"items":[{"type":"DICT","payload" : { "word" : "xé" , "n":[ 1 ] },"id":"a"}]})",
        R"({"items":[{"id":"a","type":"DICT","payload":null}]})",
        R"({"items":[{"id":"a","type":"DICT"},7]})",
        R"({"items":[{"id":"a","type":"DICT"}],"cursor":"x"})",
        R"({"items":[{"id":"a","type":"DICT"}],"cursor":null} x)",
        R"({"items":[{"id":"a","type":"DICT","payload":{"w":1}}],"cursor":1})",
        R"({"items":[{"id":1,"type":"DICT"}] "cursor":1})",
        R"([{"id":"a","type":"DICT"}])",
        "",
        "null",
    };
    for (const auto& text : pulls) {
        auto want = slowly(text, [](const Json& v) { return record_sync::decode_pull(v); });
        auto got = record_sync::read_pull(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (!want) {
            EXPECT_EQ(got.error(), want.error()) << text;
            continue;
        }
        EXPECT_EQ(got->cursor, want->cursor) << text;
        ASSERT_EQ(got->items.size(), want->items.size()) << text;
        for (std::size_t i = 0; i < want->items.size(); ++i) {
            const auto &g = got->items[i], &w = want->items[i];
            const Json gp = record_sync::payload_of(g), wp = record_sync::payload_of(w);
            EXPECT_EQ(std::tie(g.id, g.type, gp, g.rev, g.updated_at, g.deleted),
                      std::tie(w.id, w.type, wp, w.rev, w.updated_at, w.deleted))
                << text;
        }
    }
    const std::string pushes[] = {
        R"({"applied":[{"id":"a","rev":1,"updatedAt":2},{"id":"b","rev":3,"updatedAt":4,"x":[]}],"more":{}})",
        "{}",
        R"({"applied":[{"id":"a","rev":1}]})",
        R"({"applied":[{"id":"a","rev":-1,"updatedAt":1}]})",
        R"({"applied":{}})",
        R"({"applied":[],"applied":[]})",
        R"({"applied":[{"id":"a","rev":1,"updatedAt":2}]]})",
        "[]",
    };
    for (const auto& text : pushes) {
        auto want = slowly(text, [](const Json& v) { return record_sync::decode_push(v); });
        auto got = record_sync::read_push(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (!want) {
            EXPECT_EQ(got.error(), want.error()) << text;
            continue;
        }
        ASSERT_EQ(got->applied.size(), want->applied.size()) << text;
        for (std::size_t i = 0; i < want->applied.size(); ++i)
            EXPECT_EQ(std::tie(got->applied[i].id, got->applied[i].rev, got->applied[i].updated_at),
                      std::tie(want->applied[i].id, want->applied[i].rev, want->applied[i].updated_at))
                << text;
    }
}

// Pulled payloads read straight from their text make the records that
// reading the parsed payload makes, for every kind and every odd payload;
// one cursor reads them all, also after a payload it gave up on.
template <class T>
void expect_records_as_from_their_values(const std::string& text, json_util::Cursor& c) {
    PulledItem it;
    it.id = "id-1";
    it.type = std::string(record_list::kind_of<T>().about().sync_type);
    it.payload_text = text;
    it.rev = 7;
    it.updated_at = 99;
    it.deleted = true;
    auto parsed = json_util::parse_strict(text);
    T want = record_list::kind_of<T>().from_server(it.id, parsed ? *parsed : Json(nullptr), 99, 7, true);
    EXPECT_EQ(record_sync::pulled_record<T>(it, c), want) << text;
}

TEST(WireRecords, PayloadsReadFromTheirTextAsFromTheirValue) {
    const std::string payloads[] = {
        R"({"favorite":true,"replacement":"Kubernetes","shared":true,"ts":42,"word":"k8s","source":"user_edits"})",
        R"({"word":"caf\u00e9 \"q\"","replacement":null,"ts":-1,"favorite":"yes","shared":1,"source":"nope"})",
        R"({"word":["x"],"replacement":{"a":1},"ts":1.5,"source":{"bulk_import":null},"extra":[1,{"b":2}]})",
        R"({"source":{"app_context":null,"x":1}})",
        R"({"trigger":"brb","expansion":"be right back","favorite":true,"ts":18446744073709551615})",
        R"({"app":"Mail","polished":"P","profile":"email","raw":"r\n","ts":3,"raw2":"x"})",
        R"({"raw":5,"app":null,"polished":true,"profile":{"p":1},"ts":"3"})",
        R"({"word":"a","word":"b"})",
        R"({})",
        R"(null)",
        R"([1,2])",
        R"("text")",
    };
    json_util::Cursor c;
    for (const auto& text : payloads) {
        expect_records_as_from_their_values<DictEntry>(text, c);
        expect_records_as_from_their_values<snippets::SnippetEntry>(text, c);
        expect_records_as_from_their_values<HistoryEntry>(text, c);
    }
}

}  // namespace record_sync_merge_test
