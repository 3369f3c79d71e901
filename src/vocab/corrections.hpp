// What the user dictionary does to a dictation's text: snapping misheard
// words to the user's plain terms, applying the user's rules, the dictionary
// block of the polish prompt, the test for a transcript that only echoes the
// vocabulary given to recognition, and the phonetic code of the fuzzy match.
// All pure functions of a text and the rows the caller passes (its live rows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vocab/dictionary.hpp"

namespace dictionary {

// Tokens and runs of up to three tokens replaced by plain terms they match
// exactly (by their letters and digits), closely enough in spelling, or in
// sound. Rules take no part.
std::string correct_transcript(std::string_view text, const std::vector<DictEntry>& rows);

// Every rule (word → replacement) applied in row order at word boundaries,
// letter case ignored, carrying the case of the matched text.
std::string apply_corrections(std::string_view text, const std::vector<DictEntry>& rows);

// The dictionary block of the polish prompt; empty when there is nothing to say.
std::string prompt_hint(const std::vector<DictEntry>& rows);

// Whether the transcript only repeats the vocabulary handed to recognition.
bool is_prompt_echo(std::string_view transcript, const std::vector<DictEntry>& rows);

// American Soundex over the ASCII letters, padded to four but never cut.
std::string soundex(std::string_view text);

}  // namespace dictionary
