#include "vocab/fit.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "vocab/vocab_text.hpp"

namespace format {

namespace vt = vocab_text;

namespace {

constexpr std::array<std::u32string_view, 22> ABBREVIATIONS = {
    U"mr",  U"ms",  U"dr",  U"jr",  U"sr",  U"st",  U"lt",  U"vs",  U"co",   U"mrs",  U"rev",
    U"gen", U"gov", U"sgt", U"maj", U"col", U"etc", U"inc", U"ltd", U"prof", U"capt", U"corp"};

constexpr std::u32string_view CLOSING =
    U")]}\"'!,.;?:\u2019\u201D\uFF0C\uFF0E\uFF01\uFF1B\uFF1F\uFF1A\uFF09\u300D\u300F\u3009\u300B\u3001\u3002";
constexpr std::u32string_view OPENING =
    U"([{\"'\u2018\u201C\u00BF\u00A1-/@#\uFF0C\uFF0E\uFF01\uFF1B\uFF1F\uFF1A\u2026\u300C\u300E\uFF08\u3008\u300A"
    U"\u2013\u2014\u3001\u3002";

constexpr std::array<std::u32string_view, 6> RETURN_PHRASES = {
    U"press enter", U"press return", U"hit enter", U"hit return", U"press the enter key", U"press the return key"};

bool is_closing(char32_t c) { return CLOSING.find(c) != std::u32string_view::npos; }
bool is_opening(char32_t c) { return OPENING.find(c) != std::u32string_view::npos; }
bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

// The letters and digits that end `s` once its trailing periods are gone, lower-cased.
bool ends_with_abbreviation(std::u32string_view s) {
    while (!s.empty() && s.back() == U'.') s.remove_suffix(1);
    std::size_t b = s.size();
    while (b > 0 && vt::is_alnum(s[b - 1])) --b;
    std::u32string word;
    for (char32_t c : s.substr(b)) word += vt::lower_char(c);
    return std::find(ABBREVIATIONS.begin(), ABBREVIATIONS.end(), word) != ABBREVIATIONS.end();
}

std::u32string_view trim_end(std::u32string_view s) {
    while (!s.empty() && vt::is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::u32string_view trim_end_of(std::u32string_view s, std::u32string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::u32string_view::npos) s.remove_suffix(1);
    return s;
}

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

bool continues_a_sentence(std::string_view before_utf8) {
    const std::u32string before = vt::cps(before_utf8);
    std::u32string_view r = trim_end(before);
    if (r.empty()) return false;
    if (before.back() == U'\n') return false;
    const char32_t c = r.back();
    if (c == U'!' || c == U'?') return false;
    if (c == U'.') return ends_with_abbreviation(r);
    if (c == U'\u2026' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F') return false;
    return true;
}

bool is_proper_noun(std::string_view text, const std::vector<std::string>& names) {
    const std::u32string chars = vt::cps(text);
    std::size_t n = 0;
    while (n < chars.size() && (vt::is_alnum(chars[n]) || chars[n] == U'\'')) ++n;
    if (n == 0) return false;
    const std::u32string_view w(chars.data(), n);
    if (w == U"I" || w.starts_with(U"I'")) return true;
    std::vector<char32_t> letters;
    for (char32_t c : w)
        if (vt::is_alpha(c)) letters.push_back(c);
    if (letters.size() >= 2 && std::any_of(letters.begin() + 1, letters.end(), vt::is_upper)) return true;
    const std::string lowered = unicode::to_lower(vt::utf8(w));
    return std::find(names.begin(), names.end(), lowered) != names.end();
}

std::pair<std::string, FitTrace> fit_traced(std::string_view text, const CaretText& caret, const Policy& policy) {
    FitTrace trace;
    trace.role = std::string(caret.role);
    const std::u32string before = vt::cps(caret.before), after = vt::cps(caret.after);
    trace.before_chars = before.size();
    trace.after_chars = after.size();
    trace.selected_chars = vt::cps(caret.selected).size();

    std::u32string s = vt::trim(vt::cps(text));
    if (s.empty() || (caret.before.empty() && caret.selected.empty() && caret.after.empty()))
        return {std::string(text), trace};

    trace.continues = continues_a_sentence(caret.before);
    if (trace.continues) trace.proper_noun = is_proper_noun(vt::utf8(s), policy.names);

    const char32_t first = s[0];
    if (trace.continues) {
        if (vt::is_upper(first) && !trace.proper_noun) {
            std::u32string mapped = vt::lower_char(first);
            if (mapped != std::u32string(1, first)) {
                s.replace(0, 1, mapped);
                trace.lowered = true;
            }
        }
    } else if (vt::is_lower(first)) {
        std::u32string mapped = vt::upper_char(first);
        if (mapped != std::u32string(1, first)) {
            s.replace(0, 1, mapped);
            trace.capitalised = true;
        }
    }

    if (!s.ends_with(U"...") && !s.ends_with(U"\u2026")) {
        std::size_t i = 0;
        while (i < after.size() && vt::is_space(after[i])) ++i;
        const bool closing_next = i < after.size() && is_closing(after[i]);
        if ((closing_next || policy.messaging) && s.ends_with(U'.') && !ends_with_abbreviation(s)) {
            s.pop_back();
            trace.dropped_period = true;
        }
    }

    if (!before.empty()) {
        const char32_t b = before.back();
        if (!(vt::is_space(b) || is_opening(b) || is_cjk(b) || (!s.empty() && is_cjk(s.front())))) {
            s.insert(s.begin(), U' ');
            trace.space_before = true;
        }
    }
    if (!after.empty()) {
        const char32_t a = after.front();
        if (!(vt::is_space(a) || is_closing(a) || is_cjk(a) || (!s.empty() && is_cjk(s.back())))) {
            s.push_back(U' ');
            trace.space_after = true;
        }
    }

    std::string fitted = vt::utf8(s);
    trace.changed = fitted != text;
    return {std::move(fitted), trace};
}

std::optional<std::string> take_spoken_return(std::string_view text) {
    const std::u32string chars = vt::cps(text);
    std::u32string_view u = trim_end(chars);
    u = trim_end_of(u, U".!?,;:");
    u = trim_end(u);
    for (std::u32string_view phrase : RETURN_PHRASES) {
        if (u.size() < phrase.size()) continue;
        const std::size_t at = u.size() - phrase.size();
        bool same = true;
        for (std::size_t k = 0; same && k < phrase.size(); ++k) same = ascii_lower(u[at + k]) == phrase[k];
        if (!same) continue;
        if (at > 0) {
            const char32_t p = u[at - 1];
            if (!(vt::is_space(p) || p == U',' || p == U'.' || p == U';' || p == U':')) continue;
        }
        std::u32string_view rest = u.substr(0, at);
        rest = trim_end(rest);
        rest = trim_end_of(rest, U",;:");
        rest = trim_end(rest);
        return vt::utf8(rest);
    }
    return std::nullopt;
}

std::vector<std::string> fit_policy_terms(const std::vector<dictionary::DictEntry>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(unicode::to_lower(vt::trim(row.word)));
    return out;
}

}  // namespace format
