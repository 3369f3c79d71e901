#include "vocab/corrections.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vocab/strsim.hpp"
#include "vocab/vocab_text.hpp"

namespace dictionary {

namespace vt = vocab_text;

namespace {

// The alphanumeric characters of `s`, each in its full lower-case mapping.
void append_key(std::u32string& key, std::u32string_view s) {
    for (char32_t c : s)
        if (vt::is_alnum(c)) key += vt::lower_char(c);
}

std::string soundex_of(std::u32string_view s) {
    std::string letters;
    for (char32_t c : s) {
        if (c >= 'a' && c <= 'z')
            letters.push_back(static_cast<char>(c - 32));
        else if (c >= 'A' && c <= 'Z')
            letters.push_back(static_cast<char>(c));
    }
    if (letters.empty()) return {};
    auto code = [](char c) -> char {
        switch (c) {
            case 'B':
            case 'F':
            case 'P':
            case 'V': return '1';
            case 'C':
            case 'G':
            case 'J':
            case 'K':
            case 'Q':
            case 'S':
            case 'X':
            case 'Z': return '2';
            case 'D':
            case 'T': return '3';
            case 'L': return '4';
            case 'M':
            case 'N': return '5';
            case 'R': return '6';
            default: return 0;
        }
    };
    std::string out(1, letters[0]);
    char last = code(letters[0]) ? code(letters[0]) : '0';
    for (std::size_t i = 1; i < letters.size(); ++i) {
        char c = letters[i];
        if (char d = code(c)) {
            if (d != last) out.push_back(d);
            last = d;
        } else if (c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U' || c == 'Y') {
            last = '0';
        }  // H and W leave the last code as it is
    }
    while (out.size() < 4) out.push_back('0');
    return out;
}

// Counts of a key's characters by class (a-z, 0-9, anything else), from
// which an upper bound of the number of Jaro matches between two keys
// follows cheaply.
using Histogram = std::array<std::uint32_t, 37>;

Histogram histogram_of(std::u32string_view key) {
    Histogram h{};
    for (char32_t c : key) {
        std::size_t slot = (c >= U'a' && c <= U'z') ? c - U'a' : (c >= U'0' && c <= U'9') ? 26 + (c - U'0') : 36;
        ++h[slot];
    }
    return h;
}

// The Jaro-Winkler similarity of two keys of these lengths with at most
// `common` characters in common cannot exceed this.
double jaro_winkler_bound(std::size_t common, std::size_t a_len, std::size_t b_len) {
    if (common == 0) return 0.0;
    const double m = static_cast<double>(common);
    const double j = std::min(1.0, (m / static_cast<double>(a_len) + m / static_cast<double>(b_len) + 1.0) / 3.0);
    return j > 0.7 ? j + 0.4 * (1.0 - j) : j;
}

struct Term {
    std::u32string text;  // trimmed, as stored
    std::u32string key;
    Histogram hist{};
    std::string sound;  // computed when first needed
    bool sound_done = false;
};

struct Token {
    std::size_t begin, end;  // character positions
    std::u32string key;
};

struct Candidate {
    const Term* term;
    std::size_t first;  // token index
    std::size_t size;   // tokens
    double score;
};

}  // namespace

std::string soundex(std::string_view text) { return soundex_of(vt::cps(text)); }

std::string correct_transcript(std::string_view text, const std::vector<DictEntry>& rows) {
    std::vector<Term> terms;
    for (const auto& row : rows) {
        if (is_rule(row)) continue;
        std::u32string trimmed = vt::trim(vt::cps(row.word));
        if (trimmed.empty()) continue;
        Term t;
        append_key(t.key, trimmed);
        t.hist = histogram_of(t.key);
        t.text = std::move(trimmed);
        if (!t.key.empty()) terms.push_back(std::move(t));  // an empty key never matches
    }
    if (terms.empty()) return std::string(text);

    const std::u32string chars = vt::cps(text);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < chars.size();) {
        if (!vt::is_word(chars[i])) {
            ++i;
            continue;
        }
        std::size_t b = i;
        while (i < chars.size() && vt::is_word(chars[i])) ++i;
        Token tok{b, i, {}};
        append_key(tok.key, std::u32string_view(chars).substr(b, i - b));
        tokens.push_back(std::move(tok));
    }
    if (tokens.empty()) return std::string(text);

    // Terms by key, for the exact look-up, and the fuzzy-matchable ones by
    // key length, each list in term order.
    std::unordered_map<std::u32string, std::vector<std::size_t>> by_key;
    std::vector<std::vector<std::size_t>> by_length;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        by_key[terms[i].key].push_back(i);
        const std::size_t U = terms[i].key.size();
        if (U < 4) continue;  // short terms match only exactly
        if (by_length.size() <= U) by_length.resize(U + 1);
        by_length[U].push_back(i);
    }

    std::vector<Candidate> candidates;
    std::u32string wkey;
    std::vector<std::size_t> wslots;
    for (std::size_t size = 1; size <= 3 && size <= tokens.size(); ++size) {
        for (std::size_t first = 0; first + size <= tokens.size(); ++first) {
            wkey.clear();
            for (std::size_t k = first; k < first + size; ++k) wkey += tokens[k].key;
            if (wkey.empty()) continue;
            const std::u32string_view wtext = std::u32string_view(chars).substr(
                tokens[first].begin, tokens[first + size - 1].end - tokens[first].begin);

            // An exact key decides at once: the first term with it that is not
            // already spelled this way.
            const Term* best = nullptr;
            double best_score = 0.0;
            if (auto it = by_key.find(wkey); it != by_key.end())
                for (std::size_t i : it->second)
                    if (wtext != terms[i].text) {
                        best = &terms[i];
                        best_score = 1.0;
                        break;
                    }
            if (best) {
                candidates.push_back({best, first, size, best_score});
                continue;
            }

            const std::size_t V = wkey.size();
            const Histogram whist = histogram_of(wkey);
            wslots.clear();
            for (std::size_t slot = 0; slot < whist.size(); ++slot)
                if (whist[slot]) wslots.push_back(slot);
            const double floor = size == 1 ? 0.8 : 0.9;
            std::optional<std::string> wsound;
            std::size_t best_index = 0;
            for (std::size_t U = 4; U < by_length.size(); ++U) {
                if (by_length[U].empty()) continue;
                const std::size_t allowed = U == 4 ? 1 : (U <= 8 ? 2 : 3);
                const std::size_t M = std::max(U, V), m = std::min(U, V);
                const std::size_t gap = M - m;  // a lower bound of the distance
                if (size == 1) {
                    const bool by_spelling = gap <= allowed;
                    const bool by_sound = m * 10 >= M * 7 && gap * 2 <= M;
                    if (!by_spelling && !by_sound) continue;
                } else if (gap > allowed + 1) {
                    continue;
                }
                for (std::size_t i : by_length[U]) {
                    Term& term = terms[i];
                    std::size_t common = 0;
                    for (std::size_t slot : wslots) common += std::min(whist[slot], term.hist[slot]);
                    if (jaro_winkler_bound(common, V, U) < floor) continue;
                    const double s = strsim::jaro_winkler(wkey, term.key);
                    if (s < floor) continue;
                    const std::size_t d = strsim::levenshtein(wkey, term.key);
                    if (d == 0) continue;
                    bool accept;
                    if (size == 1) {
                        accept = d <= allowed && s >= 0.92;
                        if (!accept && static_cast<double>(m) / static_cast<double>(M) >= 0.7 &&
                            static_cast<double>(d) / static_cast<double>(M) <= 0.5) {
                            if (!wsound) wsound = soundex_of(wkey);
                            if (!term.sound_done) {
                                term.sound = soundex_of(term.key);
                                term.sound_done = true;
                            }
                            accept = *wsound == term.sound;
                        }
                    } else {
                        accept = d <= allowed + 1;
                    }
                    // Among equal similarities the earlier term wins.
                    if (accept && (!best || s > best_score || (s == best_score && i < best_index))) {
                        best = &term;
                        best_score = s;
                        best_index = i;
                    }
                }
            }
            if (best) candidates.push_back({best, first, size, best_score});
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.size > b.size;
    });
    std::vector<char> used(tokens.size(), 0);
    std::vector<const Candidate*> taken;
    for (const auto& c : candidates) {
        bool free = true;
        for (std::size_t k = c.first; k < c.first + c.size; ++k) free = free && !used[k];
        if (!free) continue;
        for (std::size_t k = c.first; k < c.first + c.size; ++k) used[k] = 1;
        taken.push_back(&c);
    }
    if (taken.empty()) return std::string(text);
    std::sort(taken.begin(), taken.end(), [](const Candidate* a, const Candidate* b) { return a->first > b->first; });
    std::u32string out = chars;
    for (const Candidate* c : taken) {
        std::size_t b = tokens[c->first].begin, e = tokens[c->first + c->size - 1].end;
        out.replace(b, e - b, c->term->text);
    }
    return vt::utf8(out);
}

std::string apply_corrections(std::string_view text, const std::vector<DictEntry>& rows) {
    std::u32string current = vt::cps(text);
    bool changed = false;
    for (const auto& row : rows) {
        if (!is_rule(row)) continue;
        const std::u32string from = vt::trim(vt::cps(row.word));
        const std::u32string to = vt::trim(vt::cps(*row.replacement));
        std::u32string to_upper;  // computed on first need
        std::u32string out;
        out.reserve(current.size());
        bool any = false;
        for (std::size_t j = 0; j < current.size();) {
            bool match = j + from.size() <= current.size() && (j == 0 || !vt::is_word(current[j - 1])) &&
                         (j + from.size() == current.size() || !vt::is_word(current[j + from.size()]));
            for (std::size_t k = 0; match && k < from.size(); ++k)
                match = vt::same_ignoring_case(current[j + k], from[k]);
            if (!match) {
                out.push_back(current[j]);
                ++j;
                continue;
            }
            std::size_t lowers = 0, uppers = 0, letters = 0;
            for (std::size_t k = 0; k < from.size(); ++k) {
                char32_t c = current[j + k];
                lowers += vt::is_lower(c);
                uppers += vt::is_upper(c);
                letters += vt::is_alpha(c);
            }
            if (lowers == 0 && uppers > 0 && letters > 1) {
                if (to_upper.empty()) to_upper = vt::cps(unicode::to_upper(vt::utf8(to)));
                out += to_upper;
            } else if (vt::is_upper(current[j]) && !to.empty()) {
                out += vt::upper_char(to[0]);
                out.append(to, 1);
            } else {
                out += to;
            }
            any = true;
            j += from.size();
        }
        if (any) {
            current = std::move(out);
            changed = true;
        }
    }
    return changed ? vt::utf8(current) : std::string(text);
}

std::string prompt_hint(const std::vector<DictEntry>& rows) {
    if (rows.empty()) return {};
    std::string terms, rules;
    for (const auto& row : rows) {
        if (is_rule(row)) {
            if (!rules.empty()) rules += ", ";
            rules += "\"" + vt::trim(row.word) + "\" \xe2\x86\x92 \"" + vt::trim(*row.replacement) + "\"";
        } else if (std::string w = vt::trim(row.word); !w.empty()) {
            if (!terms.empty()) terms += ", ";
            terms += w;
        }
    }
    std::string out;
    if (!terms.empty())
        out +=
            "\n\nCUSTOM DICTIONARY \xe2\x80\x94 these are correctly spelled names/terms the speaker uses. Preserve "
            "their exact spelling and capitalization if they appear (or a clear phonetic match is spoken): " +
            terms + ".";
    if (!rules.empty()) out += "\nAlways apply these replacements: " + rules + ".";
    return out;
}

namespace {
std::unordered_set<std::u32string> word_set(std::u32string_view s) {
    std::unordered_set<std::u32string> words;
    for (std::size_t i = 0; i < s.size();) {
        if (!vt::is_alnum(s[i])) {
            ++i;
            continue;
        }
        std::u32string w;
        while (i < s.size() && vt::is_alnum(s[i])) w += vt::lower_char(s[i++]);
        words.insert(std::move(w));
    }
    return words;
}
}  // namespace

bool is_prompt_echo(std::string_view transcript, const std::vector<DictEntry>& rows) {
    std::string vocabulary;
    for (const auto& row : rows) {
        std::string piece = is_rule(row) ? vt::trim(*row.replacement) : vt::trim(row.word);
        if (piece.empty()) continue;
        if (!vocabulary.empty()) vocabulary += ", ";
        vocabulary += piece;
    }
    if (vt::trim(vocabulary).empty() || vt::trim(transcript).empty()) return false;
    const auto vocab_words = word_set(vt::cps(vocabulary));
    const auto said_words = word_set(vt::cps(transcript));
    if (vocab_words.size() < 3 || said_words.size() < 3) return false;
    std::size_t both = 0;
    for (const auto& w : said_words) both += vocab_words.count(w);
    return static_cast<double>(both) / static_cast<double>(said_words.size()) >= 0.9 &&
           static_cast<double>(both) / static_cast<double>(vocab_words.size()) >= 0.7;
}

}  // namespace dictionary
