#include "base/text_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vocab/dictionary.hpp"

namespace text_util_test {

// Walks `s` with the lenient decoder: the code points and lengths it sees.
std::vector<std::pair<char32_t, std::size_t>> walk(std::string_view s) {
    std::vector<std::pair<char32_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
        auto d = text_util::decode_utf8_lenient(s.substr(i));
        out.emplace_back(d.cp, d.len);
        i += d.len;
    }
    return out;
}

TEST(TextUtil, LenientDecodingLosesNoByteAndKeepsValidText) {
    using Steps = std::vector<std::pair<char32_t, std::size_t>>;
    struct Case {
        const char* name;
        std::string text;
        Steps steps;
    };
    const Case cases[] = {
        {"ascii and two to four bytes", "a\u00e9\u20ac\U0001F600", {{'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
        {"stray continuation byte",
         "\x80"
         "b",
         {{0x80, 1}, {'b', 1}}},
        {"cut short at the end", "a\xe2\x82", {{'a', 1}, {0xE2, 1}, {0x82, 1}}},
        {"broken by an ASCII byte",
         "\xc3"
         "A",
         {{0xC3, 1}, {'A', 1}}},
        {"not a lead byte", "\xff", {{0xFF, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.text), c.steps);
    }
    // A broken sequence keeps the byte after it: lower-casing leaves the stray
    // byte as it was and still lowers the letter behind it.
    EXPECT_EQ(dictionary::text::lower("\xc3"
                                      "AB\u00c9"),
              "\xc3"
              "ab\u00e9");
}

TEST(TextUtil, LossyDecodingReplacesEachMaximalInvalidSubsequenceOnce) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\x99", "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\x99"},
        {"a\xFF", "a" + R},
        {"\xE2\x82z", R + "z"},                        // a cut-short sequence is one
        {"\xF0\x9F\x8E", R},                           // also at the very end
        {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // then a whole one
        {"\xC0\xAF", R + R},                           // an overlong lead starts nothing
        {"\xED\xA0\x80", R + R + R},                   // nor does a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},           // nor a value above U+10FFFF
        {"\x80\x80", R + R},                           // stray continuation bytes
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(text_util::lossy_utf8(in), want) << text_util::c_literal(in);
        EXPECT_EQ(text_util::valid_utf8(in), in == want) << text_util::c_literal(in);
    }
}

TEST(TextUtil, PercentCodingAndAsciiHelpers) {
    EXPECT_EQ(text_util::percent_encode("a b/\u00fc~"), "a%20b%2F%C3%BC~");
    struct Case {
        const char* in;
        bool plus_is_space;
        const char* out;
    };
    for (const Case& c : {Case{"a%20b%2f", false, "a b/"}, Case{"a+b", false, "a+b"}, Case{"a+b", true, "a b"},
                          Case{"100%", false, "100%"}, Case{"%4", false, "%4"}, Case{"%zz%41", false, "%zzA"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text_util::percent_decode(c.in, c.plus_is_space), c.out);
    }
    EXPECT_EQ(text_util::trim_ascii_space(" \t\v\f\r\nx y\n"), "x y");
    EXPECT_EQ(text_util::trim_ascii_space("\u00a0x"), "\u00a0x") << "only the C locale's white space";
    EXPECT_EQ(text_util::ascii_lower("ÄBc-Z"), "Äbc-z");
}

}  // namespace text_util_test
