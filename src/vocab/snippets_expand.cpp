// Trigger expansion and the bare-trigger test.
#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "vocab/snippets.hpp"
#include "vocab/vocab_text.hpp"

namespace snippets {

namespace vt = vocab_text;

namespace {

bool usable(const SnippetEntry& row) { return !row.expansion.empty() && !vt::trim(row.trigger).empty(); }

struct Candidate {
    std::u32string match;  // the trimmed trigger, lower-cased
    const std::string* expansion;
};

}  // namespace

std::string expand(std::string_view text, const std::vector<SnippetEntry>& rows) {
    std::vector<Candidate> candidates;
    for (const auto& row : rows)
        if (usable(row)) candidates.push_back({vt::cps(unicode::to_lower(vt::trim(row.trigger))), &row.expansion});
    if (candidates.empty()) return std::string(text);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.match.size() > b.match.size(); });

    const std::u32string chars = vt::cps(text);
    std::string out;
    out.reserve(text.size());
    bool any = false;
    for (std::size_t i = 0; i < chars.size();) {
        const Candidate* hit = nullptr;
        if (i == 0 || !vt::is_word(chars[i - 1])) {
            for (const auto& c : candidates) {
                const std::size_t n = c.match.size();
                if (i + n > chars.size()) continue;
                if (i + n < chars.size() && vt::is_word(chars[i + n])) continue;
                bool same = true;
                for (std::size_t k = 0; same && k < n; ++k) same = vt::same_ignoring_case(chars[i + k], c.match[k]);
                if (same) {
                    hit = &c;
                    break;
                }
            }
        }
        if (hit) {
            out += *hit->expansion;
            i += hit->match.size();
            any = true;
        } else {
            text_util::put_utf8(out, chars[i]);
            ++i;
        }
    }
    return any ? out : std::string(text);
}

bool is_only_trigger(std::string_view text, const std::vector<SnippetEntry>& rows) {
    static constexpr std::array<std::u32string_view, 12> FILLERS = {
        U"um", U"uh", U"er", U"so", U"ok", U"erm", U"hmm", U"hey", U"okay", U"like", U"well", U"please"};
    std::u32string lowered = vt::cps(unicode::to_lower(text));
    for (char32_t& c : lowered)
        if (!vt::is_alnum(c) && !vt::is_space(c)) c = U' ';
    std::vector<std::u32string> words;
    for (std::size_t i = 0; i < lowered.size();) {
        if (vt::is_space(lowered[i])) {
            ++i;
            continue;
        }
        std::size_t b = i;
        while (i < lowered.size() && !vt::is_space(lowered[i])) ++i;
        words.emplace_back(lowered, b, i - b);
    }
    auto filler = [](const std::u32string& w) { return std::find(FILLERS.begin(), FILLERS.end(), w) != FILLERS.end(); };
    std::size_t b = 0, e = words.size();
    while (b < e && filler(words[b])) ++b;
    while (e > b && filler(words[e - 1])) --e;
    std::u32string joined;
    for (std::size_t k = b; k < e; ++k) {
        if (!joined.empty()) joined += U' ';
        joined += words[k];
    }
    if (joined.empty() || rows.empty()) return false;
    const std::string wanted = vt::utf8(joined);
    return std::any_of(rows.begin(), rows.end(), [&](const SnippetEntry& row) {
        return usable(row) && unicode::to_lower(vt::trim(row.trigger)) == wanted;
    });
}

}  // namespace snippets
