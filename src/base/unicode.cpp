#include "base/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <mutex>

#include "base/text_util.hpp"

namespace unicode {
namespace {

UChar32 cp_of(char32_t cp) { return static_cast<UChar32>(cp); }

std::string case_map(std::string_view utf8, bool upper) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (upper)
        text.toUpper(icu::Locale::getRoot());
    else
        text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(cp_of(cp), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(cp_of(cp), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t cp) {
    const auto category = u_charType(cp_of(cp));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

std::string lower_char(char32_t cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp));
    std::string utf8;
    text_util::put_utf8(utf8, cp);
    return to_lower(utf8);
}
std::string upper_char(char32_t cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp));
    std::string utf8;
    text_util::put_utf8(utf8, cp);
    return to_upper(utf8);
}
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(cp_of(cp), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(cp_of(cp), UCHAR_LOWERCASE); }

std::string to_lower(std::string_view utf8) { return case_map(utf8, false); }
std::string to_upper(std::string_view utf8) { return case_map(utf8, true); }

std::string fold_case(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        auto d = text_util::decode_utf8_lenient(utf8);
        out.push_back(d.cp);
        utf8.remove_prefix(d.len);
    }
    return out;
}

std::vector<std::size_t> grapheme_starts(std::string_view utf8) {
    std::vector<std::size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    // Creating a break iterator loads rule data: keep one prototype and clone it.
    static std::once_flag once;
    static std::unique_ptr<icu::BreakIterator> prototype;
    std::call_once(once, [] {
        UErrorCode st = U_ZERO_ERROR;
        prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
        if (U_FAILURE(st)) prototype.reset();
    });
    std::unique_ptr<icu::BreakIterator> it(prototype ? prototype->clone() : nullptr);
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (!it || U_FAILURE(status)) {
        if (text) utext_close(text);
        // Without ICU's rules every code point is a cluster of its own.
        for (std::size_t i = 0; i < utf8.size();) {
            out.push_back(i);
            i += text_util::decode_utf8_lenient(utf8.substr(i)).len;
        }
        out.push_back(utf8.size());
        return out;
    }
    it->setText(text, status);
    for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE; pos = it->next())
        out.push_back(static_cast<std::size_t>(pos));
    utext_close(text);
    if (out.empty() || out.back() != utf8.size()) out.push_back(utf8.size());
    return out;
}

std::size_t grapheme_count(std::string_view utf8) {
    if (utf8.empty()) return 0;
    return grapheme_starts(utf8).size() - 1;
}

}  // namespace unicode
