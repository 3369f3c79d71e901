// Words seen around the caret (a colleague's name, a product) become plain
// dictionary terms marked as coming from the application context, at most
// five per delivered dictation; beyond 400 such terms the least used go.
#pragma once

#include <string>
#include <vector>

namespace framework {
class App;
}

namespace harvest {

// Adds the qualifying words as terms (under STORE_LOCK) and returns the words
// added, trimmed, in input order; empty when nothing qualified or the save
// failed (the file is then not written / left as it was).
std::vector<std::string> absorb(framework::App& app, const std::vector<std::string>& words);

// The harvest thread: absorbs the words and announces "dictionary:learned"
// with the added words when there are any.
void start(framework::App& app, std::vector<std::string> words);

}  // namespace harvest
