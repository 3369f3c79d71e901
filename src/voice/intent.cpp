#include "voice/intent.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace intent {
namespace {

constexpr std::array<std::string_view, 10> FILLER_WORDS = {"um",  "uh",  "so",   "uhh",       "umm",
                                                           "erm", "hmm", "like", "basically", "literally"};
constexpr std::array<std::string_view, 9> CORRECTION_MARKERS = {"no wait",       "i mean",    "scratch that",
                                                                "actually no",   "or rather", "let me rephrase",
                                                                "sorry i meant", "wait no",   "hold on"};
constexpr std::array<std::string_view, 17> HALLUCINATION_PHRASES = {
    "bye",
    "youyou",
    "byebye",
    "thankyou",
    "youranan",
    "seeyounexttime",
    "pleasesubscribe",
    "thankyouverymuch",
    "likeandsubscribe",
    "thanksforwatching",
    "seeyouinthenextvideo",
    "dontforgettosubscribe",
    "thanksforwatchingthisvideo",
    "pleasesubscribetomychannel",
    "transcriptionbycastingwords",
    "subtitlesbytheamaraorgcommunity",
    "thequickbrownfoxjumpsoverthelazydog",
};

struct Char {
    char32_t cp;
    std::size_t len;
};
Char first_char(std::string_view s) {
    auto d = text_util::decode_utf8_lenient(s);
    return {d.cp, d.len};
}
// The last character and where it starts.
std::pair<char32_t, std::size_t> last_char(std::string_view s) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto d = text_util::decode_utf8_lenient(s.substr(start));
    if (start + d.len != s.size()) return {static_cast<unsigned char>(s.back()), s.size() - 1};
    return {d.cp, start};
}

bool is_white(std::string_view s, std::size_t& len) {
    const auto c = first_char(s);
    len = c.len;
    return unicode::is_white_space(c.cp);
}

// Maximal runs of characters that are not white space.
std::vector<std::string_view> split_white(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t len = 1;
        if (is_white(s.substr(i), len)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// `s` without non-alphanumeric characters at either end.
std::string_view trim_non_alnum(std::string_view s) {
    while (!s.empty()) {
        auto c = first_char(s);
        if (unicode::is_alphanumeric(c.cp)) break;
        s.remove_prefix(c.len);
    }
    while (!s.empty()) {
        auto [cp, start] = last_char(s);
        if (unicode::is_alphanumeric(cp)) break;
        s = s.substr(0, start);
    }
    return s;
}

bool is_filler(std::string_view w) {
    return std::find(FILLER_WORDS.begin(), FILLER_WORDS.end(), w) != FILLER_WORDS.end();
}

bool has_white(std::string_view s, std::size_t* at = nullptr, std::size_t* width = nullptr) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        if (is_white(s.substr(i), len)) {
            if (at) *at = i;
            if (width) *width = len;
            return true;
        }
        i += len;
    }
    return false;
}

}  // namespace

std::string_view debug_name(Correction level) {
    switch (level) {
        case Correction::Skip: return "Skip";
        case Correction::Standard: return "Standard";
        case Correction::Heavy: return "Heavy";
    }
    return "Standard";
}

std::pair<Correction, float> assess(std::string_view text, std::string_view profile_id) {
    const std::string lower = unicode::to_lower(text);
    const auto words = split_white(lower);
    const std::size_t n = words.size();

    float fillers = 0.0f;
    for (auto w : words)
        if (is_filler(trim_non_alnum(w))) fillers += 1.0f;
    for (std::size_t i = 1; i < n; ++i)
        if (words[i] == words[i - 1] && words[i].size() >= 2) fillers += 1.0f;
    bool marker = false;
    for (auto m : CORRECTION_MARKERS)
        if (lower.find(m) != std::string::npos) {
            fillers += 2.5f;
            marker = true;
        }

    const bool punctuated = text.find_first_of(".!?") != std::string_view::npos;
    const float run_on = (!punctuated && n >= 31) ? 0.25f : 0.0f;
    bool has_upper = false;
    for (std::string_view rest = text; !rest.empty();) {
        auto c = first_char(rest);
        if (unicode::is_uppercase(c.cp)) {
            has_upper = true;
            break;
        }
        rest.remove_prefix(c.len);
    }
    const float no_capitals = (!has_upper && n > 8) ? 0.15f : 0.0f;
    const float ratio = std::min(fillers / static_cast<float>(std::max<std::size_t>(n, 1)), 1.0f);
    const float messiness = std::min(2.0f * ratio + run_on + no_capitals, 1.0f);

    Correction level;
    if (messiness >= 0.6f || marker)
        level = Correction::Heavy;
    else if (profile_id == "email" || profile_id == "docs" || profile_id == "ticket" || profile_id == "prompt" ||
             profile_id == "notes")
        level = Correction::Standard;
    else if (messiness < 0.15f && split_white(text).size() <= 25)
        level = Correction::Skip;
    else
        level = Correction::Standard;
    return {level, messiness};
}

std::string light_cleanup(std::string_view text) {
    std::string_view t = text_util::trim_white_space(text);
    if (t.empty()) return {};
    std::size_t at = 0, width = 0;
    const bool spaced = has_white(t, &at, &width);
    const std::string first = unicode::to_lower(spaced ? t.substr(0, at) : t);
    if (spaced && is_filler(trim_non_alnum(first))) t = text_util::trim_white_space(t.substr(at + width));

    const auto c = first_char(t);
    std::string out = unicode::upper_char(c.cp);
    out.append(t.substr(c.len));
    const char last = out.back();
    if (last != '!' && last != ')' && last != '.' && last != ':' && last != '?') out.push_back('.');
    return out;
}

bool is_hallucination_phrase(std::string_view text) {
    std::string reduced;
    while (!text.empty()) {
        auto c = first_char(text);
        if (unicode::is_alphanumeric(c.cp)) reduced += unicode::lower_char(c.cp);
        text.remove_prefix(c.len);
    }
    if (reduced.empty()) return true;
    return std::find(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(), reduced) !=
           HALLUCINATION_PHRASES.end();
}

}  // namespace intent
