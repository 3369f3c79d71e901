// Snapping a transcript to the user's terms: the pipeline runs it on every
// take, between the transcript's arrival and the paste.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "vocab/corrections.hpp"

namespace {

std::string pseudo_word(std::mt19937& rng, std::size_t min_len, std::size_t max_len) {
    static const char* syllables[] = {"ka", "ro", "mi", "ten", "sul", "ver", "no", "da", "pex", "li", "qua", "zor"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(syllables) - 1);
    std::uniform_int_distribution<std::size_t> len(min_len, max_len);
    std::string w;
    const std::size_t want = len(rng);
    while (w.size() < want) w += syllables[pick(rng)];
    return w;
}

std::vector<dictionary::DictEntry> dictionary_rows(std::size_t n) {
    std::mt19937 rng(7);
    std::vector<dictionary::DictEntry> rows;
    for (std::size_t i = 0; i < n; ++i) {
        dictionary::DictEntry e;
        e.id = std::to_string(i);
        e.word = pseudo_word(rng, 3, 12);
        e.word[0] = static_cast<char>(e.word[0] - 32);
        if (i % 10 == 0) e.word += " " + pseudo_word(rng, 3, 8);   // some multi-word terms
        if (i % 25 == 0) e.replacement = pseudo_word(rng, 4, 10);  // and a few rules
        rows.push_back(std::move(e));
    }
    return rows;
}

std::string transcript(std::size_t words) {
    std::mt19937 rng(11);
    static const char* common[] = {"the", "and", "we", "should", "meet", "about", "next", "week", "with", "team"};
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        if (!text.empty()) text += (i % 12 == 0) ? ". " : " ";
        text += (i % 4 == 0) ? pseudo_word(rng, 4, 10) : common[i % std::size(common)];
    }
    return text + ".";
}

void BM_CorrectTranscript60Words2000Rows(benchmark::State& state) {
    const auto rows = dictionary_rows(2000);
    const std::string text = transcript(60);
    for (auto _ : state) {
        auto out = dictionary::correct_transcript(text, rows);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CorrectTranscript60Words2000Rows)->Unit(benchmark::kMillisecond);

void BM_ApplyCorrections60Words2000Rows(benchmark::State& state) {
    const auto rows = dictionary_rows(2000);
    const std::string text = transcript(60);
    for (auto _ : state) {
        auto out = dictionary::apply_corrections(text, rows);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ApplyCorrections60Words2000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
