// Snapping to terms, rules, the prompt block, the echo test, Soundex and the
// similarity measures they rest on.
#include "vocab/corrections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vocab/strsim.hpp"

namespace corrections_test {

using dictionary::DictEntry;

DictEntry term(std::string word) {
    DictEntry e;
    e.id = word;
    e.word = std::move(word);
    return e;
}

DictEntry rule(std::string word, std::string replacement) {
    DictEntry e = term(std::move(word));
    e.replacement = std::move(replacement);
    return e;
}

std::vector<DictEntry> terms(std::initializer_list<const char*> words) {
    std::vector<DictEntry> rows;
    for (const char* w : words) rows.push_back(term(w));
    return rows;
}

TEST(StringSimilarity, PublishedValues) {
    struct Case {
        const char* a;
        const char* b;
        double jw;
    };
    // Winkler's examples and the usual textbook pairs.
    const Case cases[] = {
        {"jon", "john", 0.9333},
        {"MARTHA", "MARHTA", 0.9611},
        {"DWAYNE", "DUANE", 0.84},
        {"DIXON", "DICKSONX", 0.8133},
        {"", "", 1.0},
        {"abc", "", 0.0},
        {"abc", "xyz", 0.0},
        {"same", "same", 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(strsim::jaro_winkler(std::string_view(c.a), std::string_view(c.b)), c.jw, 0.00005)
            << c.a << " / " << c.b;
    // Jaro alone, and no prefix bonus at or below 0.7.
    EXPECT_NEAR(strsim::jaro(U"MARTHA", U"MARHTA"), 0.9444, 0.00005);
    EXPECT_NEAR(strsim::jaro_winkler(U"abcxyz", U"abqrst"), strsim::jaro(U"abcxyz", U"abqrst"), 1e-12);

    EXPECT_EQ(strsim::levenshtein(std::string_view("kitten"), std::string_view("sitting")), 3u);
    EXPECT_EQ(strsim::levenshtein(std::string_view("flaw"), std::string_view("lawn")), 2u);
    EXPECT_EQ(strsim::levenshtein(std::string_view(""), std::string_view("abc")), 3u);
    EXPECT_EQ(strsim::levenshtein(std::string_view("yesterday"), std::string_view("today")), 5u);
    EXPECT_EQ(strsim::levenshtein(std::string_view("caf\xc3\xa9"), std::string_view("cafe")), 1u)
        << "characters, not bytes";
}

TEST(Soundex, Codes) {
    const std::pair<const char*, const char*> cases[] = {
        {"Robert", "R163"},  {"Rupert", "R163"},       {"Ashcraft", "A2613"}, {"Pfister", "P236"},
        {"Lee", "L000"},     {"Kubernetes", "K16532"}, {"123", ""},           {"", ""},
        {"Tymczak", "T522"}, {"o'Hara-9", "O600"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(dictionary::soundex(in), want) << in;
}

TEST(CorrectTranscript, SnapsToTerms) {
    struct Case {
        std::vector<DictEntry> rows;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {terms({"OpenAI"}), "open ai is great", "OpenAI is great"},
        {terms({"OpenAI"}), "Open. AI rocks", "OpenAI rocks"},
        {terms({"Kubernetes"}), "I use kubernetis daily.", "I use Kubernetes daily."},
        {terms({"Postgres"}), "postgress is fine", "Postgres is fine"},
        {terms({"Miguel"}), "my name is Migel", "my name is Miguel"},
        {terms({"Jax"}), "jax and JAX and jaxx", "Jax and Jax and jaxx"},
        {terms({"Jon", "John"}), "Jon said hi", "John said hi"},
        {terms({"New York City", "York"}), "new york city is big", "New York City is big"},
        {terms({"  Kubernetes  "}), "kubernetes", "Kubernetes"},
        {{rule("btw", "by the way")}, "btw open ai", "btw open ai"},
        {terms({"OpenAI"}), "nothing to see here", "nothing to see here"},
        {terms({"OpenAI"}), "", ""},
        {terms({"OpenAI"}), "... !!", "... !!"},
        {terms({"   "}), "open ai", "open ai"},
        {terms({"OpenAI"}), "OpenAI", "OpenAI"},
    };
    for (const auto& c : cases) EXPECT_EQ(dictionary::correct_transcript(c.text, c.rows), c.want) << c.text;
}

std::string strsim_utf8(std::u32string_view s) { return std::string(s.begin(), s.end()); }  // ASCII only

// The snapping written plainly from its definition (every window against
// every term, in order), to check the indexed and pruned version against.
std::string reference_snap(const std::string& text, const std::vector<std::string>& words) {
    auto key_of = [](std::u32string_view s) {
        std::u32string k;
        for (char32_t c : s)
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                k += c;
            else if (c >= 'A' && c <= 'Z')
                k += c + 32;
        return k;
    };
    std::u32string chars(text.begin(), text.end());  // ASCII only here
    struct Tok {
        std::size_t b, e;
    };
    std::vector<Tok> toks;
    for (std::size_t i = 0; i < chars.size();) {
        auto word = [](char32_t c) { return c == '_' || std::isalnum(static_cast<int>(c)); };
        if (!word(chars[i])) {
            ++i;
            continue;
        }
        std::size_t b = i;
        while (i < chars.size() && word(chars[i])) ++i;
        toks.push_back({b, i});
    }
    struct Cand {
        std::size_t term, first, size;
        double score;
    };
    std::vector<Cand> cands;
    for (std::size_t size = 1; size <= 3; ++size)
        for (std::size_t l = 0; l + size <= toks.size(); ++l) {
            std::u32string wkey;
            for (std::size_t k = l; k < l + size; ++k)
                wkey += key_of(std::u32string_view(chars).substr(toks[k].b, toks[k].e - toks[k].b));
            if (wkey.empty()) continue;
            std::u32string wtext = chars.substr(toks[l].b, toks[l + size - 1].e - toks[l].b);
            std::optional<Cand> best;
            for (std::size_t t = 0; t < words.size(); ++t) {
                std::u32string term(words[t].begin(), words[t].end());
                std::u32string tkey = key_of(term);
                if (tkey.empty()) continue;
                if (tkey == wkey) {
                    if (wtext == term) continue;
                    best = Cand{t, l, size, 1.0};
                    break;
                }
                std::size_t U = tkey.size(), V = wkey.size();
                if (U < 4) continue;
                std::size_t d = strsim::levenshtein(wkey, tkey);
                double s = strsim::jaro_winkler(wkey, tkey);
                if (d == 0) continue;
                std::size_t allowed = U == 4 ? 1 : (U <= 8 ? 2 : 3);
                double M = static_cast<double>(std::max(U, V)), m = static_cast<double>(std::min(U, V));
                bool ok = size == 1
                              ? ((d <= allowed && s >= 0.92) ||
                                 (m / M >= 0.7 && d / M <= 0.5 && s >= 0.8 &&
                                  dictionary::soundex(strsim_utf8(wkey)) == dictionary::soundex(strsim_utf8(tkey))))
                              : (s >= 0.9 && d <= allowed + 1);
                if (ok && (!best || s > best->score)) best = Cand{t, l, size, s};
            }
            if (best) cands.push_back(*best);
        }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
        return a.score != b.score ? a.score > b.score : a.size > b.size;
    });
    std::vector<bool> used(toks.size());
    std::vector<Cand> taken;
    for (const auto& c : cands) {
        bool free = true;
        for (std::size_t k = c.first; k < c.first + c.size; ++k) free = free && !used[k];
        if (!free) continue;
        for (std::size_t k = c.first; k < c.first + c.size; ++k) used[k] = true;
        taken.push_back(c);
    }
    std::sort(taken.begin(), taken.end(), [](const Cand& a, const Cand& b) { return a.first > b.first; });
    std::string out = text;
    for (const auto& c : taken)
        out.replace(toks[c.first].b, toks[c.first + c.size - 1].e - toks[c.first].b, words[c.term]);
    return out;
}

TEST(CorrectTranscript, AgreesWithThePlainDefinition) {
    std::mt19937 rng(3);
    const char* syllables[] = {"ka", "ro", "mi", "te", "n", "su", "l", "ve", "r", "no", "da", "x", "li", "qu"};
    auto word = [&](int lo, int hi) {
        std::string w;
        int n = std::uniform_int_distribution<int>(lo, hi)(rng);
        for (int i = 0; i < n; ++i) w += syllables[std::uniform_int_distribution<std::size_t>(0, 13)(rng)];
        return w;
    };
    int changed = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> words;
        std::vector<DictEntry> rows;
        for (int i = 0; i < 12; ++i) {
            std::string w = word(1, 5);
            if (i % 4 == 0) w[0] = static_cast<char>(std::toupper(w[0]));
            if (i % 5 == 0) w += " " + word(1, 3);
            words.push_back(w);
            rows.push_back(term(w));
        }
        std::string text;
        for (int i = 0; i < 10; ++i) {
            if (!text.empty()) text += (i % 3 == 0) ? ", " : " ";
            std::string piece =
                (i % 2 == 0) ? words[std::uniform_int_distribution<std::size_t>(0, 11)(rng)] : word(1, 4);
            if (i % 3 == 0)
                for (char& c : piece) c = static_cast<char>(std::tolower(c));
            text += piece;
            if (i % 4 == 1 && text.size() > 2) text.back() = 'e';  // near misses
        }
        const std::string got = dictionary::correct_transcript(text, rows);
        ASSERT_EQ(got, reference_snap(text, words)) << text;
        changed += got != text;
    }
    EXPECT_GT(changed, 150) << "the inputs exercise the matching";
}

TEST(ApplyCorrections, RulesCarryTheCase) {
    const std::vector<DictEntry> btw = {rule("btw", "by the way")};
    const std::pair<const char*, const char*> cases[] = {
        {"btw", "by the way"},
        {"Btw", "By the way"},
        {"BTW.", "BY THE WAY."},
        {"bTw", "by the way"},
        {"btw_x", "btw_x"},
        {"rebtw", "rebtw"},
        {"ok btw, btw", "ok by the way, by the way"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(dictionary::apply_corrections(in, btw), want) << in;
    EXPECT_EQ(dictionary::apply_corrections("U there?", {rule("u", "you")}), "You there?");
    // Rules in order, each on the result of the previous; a replacement is not scanned again by its own rule.
    EXPECT_EQ(dictionary::apply_corrections("a b", {rule("a", "b b"), rule("b", "c")}), "c c c");
    EXPECT_EQ(dictionary::apply_corrections("aa", {rule("a", "aa")}), "aa");
    // Full case mapping: "straße" matches "STRASSE"? No: characters are compared one by one.
    EXPECT_EQ(dictionary::apply_corrections("\xc3\x89t\xc3\xa9 ok", {rule("\xc3\xa9t\xc3\xa9", "summer")}),
              "Summer ok");
    // Plain terms and blank rules are not rules.
    EXPECT_EQ(dictionary::apply_corrections("teh", {term("teh"), rule("teh", "  ")}), "teh");
}

TEST(PromptHint, Texts) {
    const std::string header =
        "\n\nCUSTOM DICTIONARY \xe2\x80\x94 these are correctly spelled names/terms the speaker uses. Preserve "
        "their exact spelling and capitalization if they appear (or a clear phonetic match is spoken): ";
    EXPECT_EQ(dictionary::prompt_hint({term("Kubernetes"), rule(" teh ", "the")}),
              header + "Kubernetes.\nAlways apply these replacements: \"teh\" \xe2\x86\x92 \"the\".");
    EXPECT_EQ(dictionary::prompt_hint({rule("teh", "the"), rule("u", "you")}),
              "\nAlways apply these replacements: \"teh\" \xe2\x86\x92 \"the\", \"u\" \xe2\x86\x92 \"you\".");
    EXPECT_EQ(dictionary::prompt_hint({term("A"), term("A"), term(" "), rule("x", "")}), header + "A, A, x.");
    EXPECT_EQ(dictionary::prompt_hint({}), "");
    EXPECT_EQ(dictionary::prompt_hint({term("  ")}), "");
}

TEST(PromptEcho, Table) {
    const auto vocab = terms({"Kubernetes", "Postgres", "Grafana"});
    EXPECT_TRUE(dictionary::is_prompt_echo("Kubernetes, Postgres, Grafana.", vocab));
    EXPECT_FALSE(dictionary::is_prompt_echo("Kubernetes and Postgres and Grafana", vocab));
    EXPECT_FALSE(dictionary::is_prompt_echo("Kubernetes Postgres", vocab));
    EXPECT_FALSE(dictionary::is_prompt_echo("Kubernetes, Postgres", terms({"Kubernetes", "Postgres"})));
    EXPECT_FALSE(dictionary::is_prompt_echo("   ", vocab));
    EXPECT_FALSE(dictionary::is_prompt_echo("a b c", {}));
    // A rule counts with its replacement.
    EXPECT_TRUE(dictionary::is_prompt_echo("by the way", {rule("btw", "by the way")}));
}

}  // namespace corrections_test
