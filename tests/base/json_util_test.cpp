#include "base/json_util.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <limits>
#include <string>
#include <nlohmann/json.hpp>

using json_util::Json;
using json_util::OrderedJson;

namespace json_util_test {

struct BadText {
    const char* text;
    const char* error;
};

TEST(JsonUtilParse, RefusesWhatIsNotExactlyOneValueWithPosition) {
    const BadText cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 11"},
        {"{\n  \"o\": {\"k\": 1,\n  \"k\": 2}\n}", "duplicate field `k` at line 3 column 6"},
        {"[{\"x\":true,\"x\":true}]", "duplicate field `x` at line 1 column 15"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"01", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 4"},
        {"tru e", "expected ident at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto r = json_util::parse_strict(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(JsonUtilParse, KeepsIntegersExactAndDecodesEscapes) {
    auto r =
        json_util::parse_strict(R"({"max":18446744073709551615,"neg":-9223372036854775808,"big":18446744073709551616,)"
                                R"("f":0.5,"s":"\u00e9\ud83d\ude00\n\/"})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE((*r)["max"].is_number_unsigned());
    EXPECT_EQ((*r)["max"].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ((*r)["neg"].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE((*r)["big"].is_number_float());
    EXPECT_EQ((*r)["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n/");
}

// Strings are read and written a block of bytes at a time; a byte that needs
// care must be found wherever in a block it falls, in keys and in values.
TEST(JsonUtilParse, StringsAreReadAndWrittenAlikeWhereverTheirSpecialBytesFall) {
    const std::pair<std::string, std::string> specials[] = {
        {"\\n", "\n"}, {"\\\"", "\""}, {"\\\\", "\\"}, {"\xC3\xA9", "\xC3\xA9"}, {"\\u0001", "\x01"},
    };
    for (std::size_t k = 0; k < 20; ++k) {
        const std::string before(k, 'a'), after(19 - k, 'b');
        for (const auto& [in_text, decoded] : specials) {
            const std::string body = before + in_text + after;
            const std::string text = "{\"" + body + "\":\"" + body + "\"}";
            auto r = json_util::parse_strict(text);
            ASSERT_TRUE(r.has_value()) << text << " " << r.error();
            const std::string want = before + decoded + after;
            ASSERT_TRUE(r->contains(want)) << text;
            EXPECT_EQ((*r)[want], want) << text;
            json_util::Cursor c(text);
            ASSERT_TRUE(c.enter_object());
            EXPECT_EQ(*c.next_key(), want) << text;
            json_util::Scalar v;
            ASSERT_TRUE(c.scalar(v));
            EXPECT_EQ(v.text, want) << text;
            // Written back as nlohmann writes it.
            std::string out;
            json_util::append_string(out, want);
            EXPECT_EQ(out, Json(want).dump()) << text;
        }
        // A raw control character is refused where it stands.
        const std::string bad = "\"" + before + "\x01" + after + "\"";
        auto r = json_util::parse_strict(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                                 std::to_string(k + 2));
        // A string whose closing quote falls anywhere.
        auto plain = json_util::parse_strict("\"" + before + "\"");
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, before);
    }
}

TEST(JsonUtilParse, RecordsWhereEachValueStarts) {
    json_util::Positions pos;
    ASSERT_TRUE(json_util::parse_strict("{\n  \"a\": [1,\n    {\"b\": null}]\n}", &pos).has_value());
    auto p = pos.find("/a/1/b");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->line, 3u);
    EXPECT_EQ(p->column, 11u);
}

TEST(JsonUtilWrite, ShortestFloatsKeepTheirPoint) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {100000.0, "100000.0"},
        {123456.789, "123456.789"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e21, "1.5e21"},
        {0.00001, "0.00001"},
        {1.25e-6, "1.25e-6"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(json_util::format_double(d), text);
}

TEST(JsonUtilWrite, PrettyAndCompactForms) {
    OrderedJson o = OrderedJson::object();
    o["z"] = 1;
    o["a"] = OrderedJson::array();
    o["m"] = OrderedJson::object();
    o["l"] = {"x\"\\\t\x01", 2.0};
    EXPECT_EQ(json_util::to_pretty(o),
              "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {},\n  \"l\": [\n    \"x\\\"\\\\\\t\\u0001\",\n    2.0\n  ]\n}");
    EXPECT_EQ(json_util::to_compact(o), "{\"z\":1,\"a\":[],\"m\":{},\"l\":[\"x\\\"\\\\\\t\\u0001\",2.0]}");
    // Untyped objects come out in byte order of their keys.
    Json j = Json::object({{"b", 1}, {"B", 2}, {"a", 3}});
    EXPECT_EQ(json_util::to_compact(j), R"({"B":2,"a":3,"b":1})");
}

TEST(JsonUtilRead, ObjectReaderNamesWhatItExpected) {
    json_util::Positions pos;
    auto doc = json_util::parse_strict(
        "{\n \"n\": -1,\n \"f\": 1.5,\n \"s\": 3,\n \"o\": null,\n \"big\": 4294967296\n}", &pos);
    ASSERT_TRUE(doc.has_value());
    json_util::ObjectReader r(*doc, "struct T", {&pos, ""});
    auto err = [&](auto f) {
        auto res = json_util::read(f);
        return res ? std::string("(no error)") : res.error();
    };
    EXPECT_EQ(err([&] { return *r.u64("n"); }), "invalid value: integer `-1`, expected u64 at line 2 column 7");
    EXPECT_EQ(err([&] { return *r.u64("f"); }), "invalid type: floating point `1.5`, expected u64 at line 3 column 7");
    EXPECT_EQ(err([&] { return *r.str("s"); }), "invalid type: integer `3`, expected a string at line 4 column 7");
    EXPECT_EQ(err([&] { return r.object("o", "struct Inner").has_value(); }),
              "invalid type: null, expected struct Inner at line 5 column 7");
    EXPECT_EQ(err([&] { return *r.u32("big"); }),
              "invalid value: integer `4294967296`, expected u32 at line 6 column 9");
    EXPECT_EQ(err([&] { return r.req_str("missing"); }), "missing field `missing` at line 1 column 1");
    EXPECT_EQ(*r.f64("n"), -1.0);
    EXPECT_FALSE(r.str("absent").has_value());
}

// The cursor walks a text piece by piece; walked all the way through, it
// accepts exactly what parse_strict accepts, builds the same value, and
// refuses the rest with the same text at the same place. Its leaves are read
// whole, as scalars, or (below the top) as their text read again.
enum class Leaves { value, scalar, raw };

Json scalar_value(const json_util::Scalar& s) {
    using Kind = json_util::Scalar::Kind;
    switch (s.kind) {
        case Kind::null: return nullptr;
        case Kind::boolean: return s.boolean;
        case Kind::unsigned_integer: return s.u;
        case Kind::negative_integer: return s.i;
        case Kind::floating: return s.d;
        case Kind::string: return s.text;
    }
    return nullptr;
}

Json walk(json_util::Cursor& c, Leaves leaves = Leaves::value, int depth = 0) {
    if (leaves == Leaves::raw && depth > 0) {
        auto v = json_util::parse_strict(c.raw());
        EXPECT_TRUE(v.has_value());
        return v ? *v : Json();
    }
    if (c.enter_object()) {
        Json o = Json::object();
        while (auto key = c.next_key()) {
            std::string name(*key);
            o[name] = walk(c, leaves, depth + 1);
        }
        return o;
    }
    if (c.enter_array()) {
        Json a = Json::array();
        while (c.next_element()) a.push_back(walk(c, leaves, depth + 1));
        return a;
    }
    if (leaves == Leaves::scalar) {
        json_util::Scalar s;
        if (c.scalar(s)) return scalar_value(s);
        ADD_FAILURE() << "a leaf that is no scalar";
    }
    return c.value();
}

// An array holding one object of `n` keys "k0", "k1"…, its last key named
// "k<again>" instead when `again` is set: wide objects have their keys kept
// another way than narrow ones, and a repeat must be refused either way.
std::string wide_object(int n, int again = -1) {
    std::string out = "[{";
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        out += "\"k" + std::to_string(i == n - 1 && again >= 0 ? again : i) + "\":" + std::to_string(i);
    }
    return out + "}]";
}

TEST(JsonUtilCursor, AWalkAgreesWithTheParserOnEveryText) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    const std::string texts[] = {
        "",
        "   ",
        "{\"a\":1} x",
        "{\"a\":1,\"a\":2}",
        "{\n  \"o\": {\"k\": 1,\n  \"k\": 2}\n}",
        "[{\"x\":true,\"x\":true}]",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "\"abc",
        "[\"a\x01\"]",
        "01",
        "[1e400]",
        "nul",
        "[",
        "{",
        "{\"a\":",
        "[1,",
        "[]",
        "{}",
        " [ ] ",
        "{\"items\":[{\"id\":\"a\",\"payload\":{\"w\":[1,2.5,null,\"\\u00e9\"]}}],\"cursor\":3}",
        "[{\"a\":{\"b\":{\"b\":1,\"b\":2}}}]",
        "[{\"a\":1},{\"a\":1,\"a\":1}]",
        "7",
        "[-5, 2.5e3, \"a\\u00e9\\n\", true, false, null, 18446744073709551615, -9223372036854775808, 1e2]",
        "[{\"z\":1,\"a\":2,\"m\":{\"q\":1,\"b\":[{}],\"c\":{\"q\":0}}}]",
        "[{\"z\":1,\"a\":2,\"m\":{\"q\":1,\"b\":2,\"q\":3}}]",
        "{\"\\u0061\":1,\"a\":2}",
        "{\"\u00e9\":1,\"x\":{\"\u00e9\":[]},\"\u00e9\":2}",
        "{\"a\\\"b\":1,\"a\\\"c\":2}",
        "\"s\"",
        deep,
        too_deep,
        std::string(127, '[') + "{\"a\":[]}" + std::string(127, ']'),
        wide_object(40),
        wide_object(10, 2),
        wide_object(16, 0),
        wide_object(17, 15),
        wide_object(17, 16),
        wide_object(40, 3),
        wide_object(40, 38),
    };
    for (const auto& text : texts) {
        auto want = json_util::parse_strict(text);
        for (Leaves leaves : {Leaves::value, Leaves::scalar, Leaves::raw}) {
            std::expected<Json, std::string> got;
            try {
                json_util::Cursor c(text);
                Json v = walk(c, leaves);
                c.finish();
                got = std::move(v);
            } catch (const json_util::ReadError& e) {
                got = std::unexpected(std::string(e.what()));
            }
            ASSERT_EQ(got.has_value(), want.has_value()) << text << " " << (want ? got.error() : want.error());
            if (want)
                EXPECT_EQ(*got, *want) << text;
            else
                EXPECT_EQ(got.error(), want.error()) << text;
        }
        // The text of the whole value is the text without the white space
        // around it.
        if (want) {
            json_util::Cursor c(text);
            const auto first = text.find_first_not_of(" \t\r\n");
            EXPECT_EQ(c.raw(), text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first)) << text;
            EXPECT_NO_THROW(c.finish()) << text;
        }
    }
}

// Record lists are read without a table of positions; a bad record is still
// reported with where it is, and no rows come back.
TEST(JsonUtilRead, ABadRecordInAListIsReportedWithItsPosition) {
    struct Row {
        std::string id;
        std::uint64_t n = 0;
    };
    auto read_row = [](const Json& v, const json_util::Where& w) {
        json_util::ObjectReader r(v, "struct Row", w);
        return Row{r.req_str("id"), r.req_u64("n")};
    };
    const BadText cases[] = {
        {"[\n  {\"id\": \"a\", \"n\": 1},\n  {\"id\": \"b\", \"n\": \"x\"},\n  {\"id\": \"c\"}\n]",
         "invalid type: string \"x\", expected u64 at line 3 column 20"},
        {"[\n  {\"id\": \"a\", \"n\": 1},\n  {\"id\": \"b\"}\n]", "missing field `n` at line 3 column 3"},
        {"[{\"id\": \"a\", \"n\": 1}, 7]", "invalid type: integer `7`, expected struct Row at line 1 column 23"},
        {"{\"id\": \"a\"}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[{\"id\": \"a\", \"n\": 1},\n {\"id\": \"a\", \"id\": \"b\"}]", "duplicate field `id` at line 2 column 18"},
    };
    for (const auto& c : cases) {
        auto rows = json_util::parse_rows(c.text, read_row);
        ASSERT_FALSE(rows.has_value()) << c.text;
        EXPECT_EQ(rows.error(), c.error) << c.text;
    }
    auto good = json_util::parse_rows("[{\"id\": \"a\", \"n\": 1}, {\"id\": \"b\", \"n\": 2}]", read_row);
    ASSERT_TRUE(good.has_value());
    ASSERT_EQ(good->size(), 2u);
    EXPECT_EQ((*good)[1].id, "b");
    EXPECT_EQ((*good)[1].n, 2u);
}

}  // namespace json_util_test
