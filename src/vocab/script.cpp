#include "vocab/script.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace script {
namespace {

struct Range {
    char32_t lo, hi;
    Script s;
};

constexpr Range kRanges[] = {
    {0x00C0, 0x024F, Script::Latin},      {0x1E00, 0x1EFF, Script::Latin},      {0x0370, 0x03FF, Script::Greek},
    {0x1F00, 0x1FFF, Script::Greek},      {0x0400, 0x052F, Script::Cyrillic},   {0x0530, 0x058F, Script::Armenian},
    {0x0590, 0x05FF, Script::Hebrew},     {0x0600, 0x06FF, Script::Arabic},     {0x0750, 0x077F, Script::Arabic},
    {0x08A0, 0x08FF, Script::Arabic},     {0xFB50, 0xFDFF, Script::Arabic},     {0xFE70, 0xFEFF, Script::Arabic},
    {0x0900, 0x097F, Script::Devanagari}, {0xA8E0, 0xA8FF, Script::Devanagari}, {0x0980, 0x09FF, Script::Bengali},
    {0x0A00, 0x0A7F, Script::Gurmukhi},   {0x0A80, 0x0AFF, Script::Gujarati},   {0x0B00, 0x0B7F, Script::Oriya},
    {0x0B80, 0x0BFF, Script::Tamil},      {0x0C00, 0x0C7F, Script::Telugu},     {0x0C80, 0x0CFF, Script::Kannada},
    {0x0D00, 0x0D7F, Script::Malayalam},  {0x0D80, 0x0DFF, Script::Sinhala},    {0x0E00, 0x0E7F, Script::Thai},
    {0x0E80, 0x0EFF, Script::Lao},        {0x0F00, 0x0FFF, Script::Tibetan},    {0x1000, 0x109F, Script::Myanmar},
    {0x10A0, 0x10FF, Script::Georgian},   {0x1C90, 0x1CBF, Script::Georgian},   {0x1200, 0x137F, Script::Ethiopic},
    {0x1780, 0x17FF, Script::Khmer},      {0x3040, 0x30FF, Script::Kana},       {0x1100, 0x11FF, Script::Hangul},
    {0x3130, 0x318F, Script::Hangul},     {0xAC00, 0xD7AF, Script::Hangul},     {0x3400, 0x4DBF, Script::Han},
    {0x4E00, 0x9FFF, Script::Han},        {0xF900, 0xFAFF, Script::Han},
};

// Unicode letters (the Alphabetic property).
bool is_letter(char32_t c) { return unicode::is_alphabetic(c); }


std::vector<Script> expected(std::string_view code) {
    using S = Script;
    const std::string lower = text_util::ascii_lower(code);
    if (lower.size() > 4 && lower.ends_with("-latn")) return {S::Latin};
    const std::string p = lower.substr(0, lower.find_first_of("-_"));
    auto is = [&](std::initializer_list<std::string_view> names) {
        for (auto n : names)
            if (p == n) return true;
        return false;
    };
    if (p == "ta") return {S::Tamil};
    if (p == "te") return {S::Telugu};
    if (p == "kn") return {S::Kannada};
    if (p == "ml") return {S::Malayalam};
    if (p == "gu") return {S::Gujarati};
    if (p == "si") return {S::Sinhala};
    if (p == "or") return {S::Oriya};
    if (is({"bn", "as"})) return {S::Bengali};
    if (is({"hi", "mr", "ne", "sa"})) return {S::Devanagari};
    if (p == "pa") return {S::Gurmukhi, S::Arabic};
    if (is({"ur", "ar", "fa", "ps", "sd", "ug"})) return {S::Arabic};
    if (is({"he", "yi"})) return {S::Hebrew};
    if (is({"ru", "uk", "be", "bg", "mk", "mn", "tg", "tt", "ba"})) return {S::Cyrillic};
    if (is({"kk", "sr"})) return {S::Cyrillic, S::Latin};
    if (is({"uz", "az"})) return {S::Latin, S::Cyrillic};
    if (p == "el") return {S::Greek};
    if (p == "hy") return {S::Armenian};
    if (p == "ka") return {S::Georgian};
    if (p == "th") return {S::Thai};
    if (p == "lo") return {S::Lao};
    if (p == "my") return {S::Myanmar};
    if (p == "km") return {S::Khmer};
    if (p == "bo") return {S::Tibetan};
    if (p == "am") return {S::Ethiopic};
    if (is({"zh", "yue"})) return {S::Han};
    if (p == "ja") return {S::Kana, S::Han};
    if (p == "ko") return {S::Hangul, S::Han};
    return {S::Latin};
}

}  // namespace

std::optional<Script> of(char32_t cp) {
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return Script::Latin;
    for (const auto& r : kRanges)
        if (cp >= r.lo && cp <= r.hi) return r.s;
    return std::nullopt;
}

bool matches_language(std::string_view code, std::string_view text) {
    std::size_t letters = 0;
    std::vector<std::pair<Script, std::size_t>> counts;  // in order of first appearance
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, len] = text_util::decode_utf8_lenient(text.substr(i));
        if (len == 1 && cp >= 0x80) cp = 0xFFFD;  // a malformed byte is taken alone and is no letter
        i += len;
        if (!is_letter(cp)) continue;
        ++letters;
        auto s = of(cp);
        if (!s) continue;
        bool found = false;
        for (auto& [script, n] : counts)
            if (script == *s) {
                ++n;
                found = true;
                break;
            }
        if (!found) counts.emplace_back(*s, 1);
    }
    if (letters <= 3) return true;

    auto count_of = [&](Script s) {
        for (const auto& [script, n] : counts)
            if (script == s) return n;
        return std::size_t{0};
    };
    Script dominant;
    if (count_of(Script::Kana) > 0 && count_of(Script::Han) > 0) {
        dominant = Script::Kana;  // Japanese mixes kana with kanji
    } else if (counts.empty()) {
        return true;
    } else {
        // Highest count; on a tie the script that first appeared later wins.
        std::size_t best = 0;
        for (std::size_t k = 1; k < counts.size(); ++k)
            if (counts[k].second >= counts[best].second) best = k;
        dominant = counts[best].first;
    }
    for (Script s : expected(text_util::trim_white_space(code)))
        if (s == dominant) return true;
    return false;
}

}  // namespace script
