// The three synced record kinds against their recorded forms: the list files
// and command replies they write, the payloads they push, how they read odd
// files and odd pulled payloads, and the body of a push. The texts under
// tests/fixtures/record_kinds were written by the hand-written readers and
// writers each kind had before it was declared once; every byte must stay.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "account/record_sync.hpp"
#include "base/json_util.hpp"
#include "store/history.hpp"
#include "support/sync_fixture.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/snippets.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using dictionary::DictEntry;
using history::HistoryEntry;
using snippets::SnippetEntry;

constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();
const std::string ODD = "say \"hi\"\\ / \n\r\t\b\f\x01\x1f\x7f caf\u00e9 \u2028 \U0001F600";

// One recorded text per label, in order: "== <label>" lines, each followed by
// its text (which may span lines) up to the next such line.
using Sections = std::vector<std::pair<std::string, std::string>>;

fs::path fixture(const std::string& name) {
    return fs::path(CORVOLIN_SOURCE_DIR) / "tests/fixtures/record_kinds" / name;
}

Sections read_sections(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    Sections out;
    std::size_t at = 0;
    while (at < text.size()) {
        EXPECT_EQ(text.compare(at, 3, "== "), 0) << file;
        const std::size_t eol = text.find('\n', at);
        std::string label = text.substr(at + 3, eol - at - 3);
        std::size_t next = text.find("\n== ", eol);
        if (next == std::string::npos) next = text.size() - 1;  // the file's last line break
        out.emplace_back(std::move(label), text.substr(eol + 1, next - eol - 1));
        at = next + 1;
    }
    return out;
}

void expect_recorded(const std::string& name, const Sections& got) {
    const Sections want = read_sections(fixture(name));
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << name << " #" << i;
        EXPECT_EQ(got[i].second, want[i].second) << name << ": " << want[i].first;
    }
}

std::vector<DictEntry> dict_rows() {
    DictEntry plain;
    plain.id = "1";
    plain.word = "Kubernetes";
    plain.ts = 11;
    plain.updated_at = 500;
    plain.rev = 3;
    DictEntry odd;
    odd.id = ODD;
    odd.word = ODD;
    odd.replacement = ODD + "!";
    odd.favorite = odd.shared = true;
    odd.ts = MAX64;
    odd.updated_at = MAX64 - 1;
    odd.rev = 7;
    odd.dirty = true;
    odd.source = dictionary::Source::app_context;
    odd.frequency_used = std::numeric_limits<std::uint32_t>::max();
    odd.last_used = 99;
    DictEntry tomb;
    tomb.id = "t";
    tomb.word = "gone";
    tomb.replacement = "";
    tomb.deleted = tomb.dirty = true;
    tomb.source = dictionary::Source::default_;
    DictEntry empty;
    empty.source = dictionary::Source::bulk_import;
    DictEntry edits = plain;
    edits.id = "2";
    edits.source = dictionary::Source::user_edits;
    return {plain, odd, tomb, empty, edits};
}

std::vector<SnippetEntry> snip_rows() {
    SnippetEntry plain;
    plain.id = "s1";
    plain.trigger = "brb";
    plain.expansion = "be right back";
    plain.ts = 5;
    plain.updated_at = 6;
    plain.rev = 1;
    SnippetEntry odd;
    odd.id = ODD;
    odd.trigger = ODD;
    odd.expansion = ODD + ODD;
    odd.favorite = true;
    odd.ts = MAX64;
    odd.updated_at = MAX64;
    odd.rev = MAX64;
    odd.dirty = true;
    SnippetEntry tomb;
    tomb.id = "t";
    tomb.shared = tomb.deleted = true;
    return {plain, odd, tomb, SnippetEntry{}};
}

std::vector<HistoryEntry> hist_rows() {
    HistoryEntry plain{
        "1700000000000-0", 1700000000000, "raw text", "Polished.", "Editor", "chat", 1700000000000, 1, false, true};
    HistoryEntry odd{ODD, MAX64, ODD, ODD + "?", "", ODD, MAX64, MAX64, false, false};
    HistoryEntry tomb{"t", 0, "", "", "Command", "command", 9, 2, true, true};
    return {plain, odd, tomb, HistoryEntry{}};
}

// Pulled payloads, odd ones above all, as another client or an older server
// may send them.
const std::vector<std::string>& payloads() {
    static const std::vector<std::string> p = {
        R"({"favorite":true,"replacement":"Kubernetes","shared":true,"ts":42,"word":"k8s","source":"user_edits"})",
        R"({"word":"caf\u00e9 \"q\" \ud83d\ude00","replacement":null,"ts":-1,"favorite":"yes","shared":1,"source":"nope"})",
        R"({"word":["x"],"replacement":{"a":1},"ts":1.5,"source":{"bulk_import":null},"extra":[1,{"b":2}]})",
        R"({"source":{"app_context":null,"x":1}})",
        R"({"source":{"default":1}})",
        R"({"source":["manual"]})",
        R"({"source":"default","word":"","replacement":""})",
        R"({"trigger":"brb","expansion":"be right back","favorite":true,"ts":18446744073709551615})",
        R"({"trigger":null,"expansion":["x"],"shared":false,"ts":18446744073709551616})",
        R"({"ts":-0,"favorite":null,"shared":"true"})",
        R"({"ts":1e3,"word":"w"})",
        R"({"ts":"5","app":"A"})",
        R"({"app":"Mail","polished":"P","profile":"email","raw":"r\n","ts":3,"raw2":"x"})",
        R"({"raw":5,"app":null,"polished":true,"profile":{"p":1},"ts":"3"})",
        R"( { "word" : "spaced" , "ts" : 7 , "raw" : "x" , "trigger" : "y" } )",
        R"({"word":"a","word":"b"})",
        R"({"word":"a","x":{"k":1,"k":2}})",
        R"({})",
        R"(null)",
        R"([1,2])",
        R"("text")",
        R"(7)",
    };
    return p;
}

// Files each kind must refuse, with the reader's error text.
const std::vector<std::string> BAD_FILES = {
    R"([{"id":"a"}])",
    R"([{"word":"w","trigger":"t","ts":1}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","rev":-1}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1.5,"raw":"r","polished":"p","app":"a","profile":"p"}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","favorite":"yes"}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","source":"elsewhere"}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","source":{"manual":1}}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","frequency_used":4294967296}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","replacement":5}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p","id":"b"}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p"},7])",
    R"({"id":"a"})",
    "[",
};

// Files each kind takes, some of them odd: read, then written again.
const std::vector<std::string> ODD_FILES = {
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":1,"raw":"r","polished":"p","app":"a","profile":"p"}])",
    R"([{"profile":"p","app":"a","polished":"p","raw":"r","expansion":"e","trigger":"t","dirty":true,"deleted":true,"rev":2,"updated_at":3,"ts":1,"word":"w","id":"a","extra":{"k":[1,null]}}])",
    R"([{"id":"a","word":"w","trigger":"t","expansion":"e","ts":0,"raw":"","polished":"","app":"","profile":"","replacement":null,"source":{"user_edits":null},"frequency_used":4294967295,"last_used":18446744073709551615}])",
    R"( [ { "id" : "\u00e9\ud83d\ude00" , "word" : "\t" , "trigger" : "" , "expansion" : "" , "ts" : 18446744073709551615 , "raw" : "" , "polished" : "" , "app" : "" , "profile" : "" } ] )",
    "[]",
};

// Everything one kind writes and reads, labelled.
template <class T, class Kind>
Sections forms_of(const std::vector<T>& rows, const Kind& k) {
    Sections out;
    out.emplace_back("file", k.write_list(rows));
    out.emplace_back("reply", k.reply_text(rows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out.emplace_back("value " + std::to_string(i), k.to_value(rows[i]).dump());
        std::string payload;
        k.append_payload(payload, rows[i]);
        out.emplace_back("payload " + std::to_string(i), payload);
    }
    auto back = k.parse_list(k.write_list(rows));
    EXPECT_TRUE(back.has_value() && *back == rows);
    for (const auto& text : ODD_FILES) {
        auto r = k.parse_list(text);
        out.emplace_back("read " + text, r ? k.write_list(*r) : "error: " + r.error());
    }
    for (const auto& text : BAD_FILES) {
        auto r = k.parse_list(text);
        out.emplace_back("refuse " + text, r ? k.write_list(*r) : "error: " + r.error());
    }
    json_util::Cursor cursor;
    for (const auto& text : payloads()) {
        auto parsed = json_util::parse_strict(text);
        T built = k.from_server("srv-1", parsed ? *parsed : Json(nullptr), 77, 3, true);
        out.emplace_back("pulled " + text, k.to_value(built).dump());
        record_sync::PulledItem it;
        it.id = "srv-1";
        it.payload_text = text;
        it.updated_at = 77;
        it.rev = 3;
        it.deleted = true;
        EXPECT_EQ(record_sync::pulled_record<T>(it, cursor), built) << text;
    }
    return out;
}

// What each kind declares, under the names its callers use.
template <class T>
struct KindForms;

template <>
struct KindForms<DictEntry> {
    static std::string write_list(const std::vector<DictEntry>& r) { return dictionary::write_list(r); }
    static std::string reply_text(const std::vector<DictEntry>& r) { return dictionary::reply_text(r); }
    static nlohmann::ordered_json to_value(const DictEntry& r) { return dictionary::to_value(r); }
    static auto parse_list(std::string_view t) { return dictionary::parse_list(t); }
    static void append_payload(std::string& out, const DictEntry& r) {
        dictionary::record_kind().append_payload(out, r);
    }
    static DictEntry from_server(std::string id, const Json& p, std::uint64_t u, std::uint64_t rev, bool d) {
        return dictionary::record_kind().from_server(std::move(id), p, u, rev, d);
    }
};
template <>
struct KindForms<SnippetEntry> {
    static std::string write_list(const std::vector<SnippetEntry>& r) { return snippets::write_list(r); }
    static std::string reply_text(const std::vector<SnippetEntry>& r) { return snippets::reply_text(r); }
    static nlohmann::ordered_json to_value(const SnippetEntry& r) { return snippets::to_value(r); }
    static auto parse_list(std::string_view t) { return snippets::parse_list(t); }
    static void append_payload(std::string& out, const SnippetEntry& r) {
        snippets::record_kind().append_payload(out, r);
    }
    static SnippetEntry from_server(std::string id, const Json& p, std::uint64_t u, std::uint64_t rev, bool d) {
        return snippets::record_kind().from_server(std::move(id), p, u, rev, d);
    }
};
template <>
struct KindForms<HistoryEntry> {
    static std::string write_list(const std::vector<HistoryEntry>& r) { return history::write_list(r); }
    static std::string reply_text(const std::vector<HistoryEntry>& r) {
        // History has no reply writer of its own: the command writes the
        // live entries' values.
        return json_util::live_rows_compact(r, [](const HistoryEntry& e) { return history::to_value(e); });
    }
    static nlohmann::ordered_json to_value(const HistoryEntry& r) { return history::to_value(r); }
    static auto parse_list(std::string_view t) { return history::parse_list(t); }
    static void append_payload(std::string& out, const HistoryEntry& r) {
        history::record_kind().append_payload(out, r);
    }
    static HistoryEntry from_server(std::string id, const Json& p, std::uint64_t u, std::uint64_t rev, bool d) {
        return history::record_kind().from_server(std::move(id), p, u, rev, d);
    }
};

TEST(RecordKinds, DictionaryFormsAreAsRecorded) {
    expect_recorded("dictionary.txt", forms_of(dict_rows(), KindForms<DictEntry>{}));
}

TEST(RecordKinds, SnippetFormsAreAsRecorded) {
    expect_recorded("snippets.txt", forms_of(snip_rows(), KindForms<SnippetEntry>{}));
}

TEST(RecordKinds, HistoryFormsAreAsRecorded) {
    expect_recorded("history.txt", forms_of(hist_rows(), KindForms<HistoryEntry>{}));
}

// A pass with dirty records of every kind, personal and shared, tombstones
// among them: the push body, and the three files after the acknowledgements,
// as recorded.
class RecordKindsPeerTest : public synctest::SyncFixture {};

TEST_F(RecordKindsPeerTest, APushAndTheFilesItLeavesAreAsRecorded) {
    auto server_time = std::make_shared<std::uint64_t>(1'800'000'000'000);
    svc_.sync_server().set_clock([server_time] { return ++*server_time; });
    prefs("cloud", true, true, true);
    team("team-1");
    auto dict = dict_rows();
    dict[0].dirty = true;
    dict[4].dirty = true;
    dict[4].shared = true;
    put_dict(dict);
    auto snip = snip_rows();
    snip[0].dirty = true;
    snip[2].dirty = true;
    put_snip(snip);
    put_hist(hist_rows());
    ASSERT_TRUE(record_sync::run(app()).has_value());

    auto pushes = svc_.requests_to("POST", peers::AccountService::SYNC_MUTATIONS);
    ASSERT_EQ(pushes.size(), 1u);
    const fs::path me = profile();
    expect_recorded("push.txt", {{"body", pushes[0].body},
                                 {"dictionary.json", synctest::read_text(me / "dictionary.json")},
                                 {"snippets.json", synctest::read_text(me / "snippets.json")},
                                 {"history.json", synctest::read_text(me / "history.json")}});
}

}  // namespace
