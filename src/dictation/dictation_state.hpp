// The shared state of one dictation take. A take lives on several threads:
// the dispatcher starts it at the key press, a capture thread looks at the
// focused application while the user speaks, a prefetch thread loads the
// settings and vocabulary, and the pipeline thread finishes it after the
// release. They meet in four holders put under framework management at
// start-up, each behind its own mutex, locked only to copy, take or replace
// a value (never across a call, never two at once).
//
// The generation (`DICTATION_GEN`, store/generation.hpp) tells a current
// take from a stale one: late work of an older take is dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/generation.hpp"
#include "dictation/stream.hpp"
#include "os/caret.hpp"
#include "os/context.hpp"
#include "store/settings.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/snippets.hpp"
#include "vocab/workspace.hpp"

namespace framework {
class App;
}

// What the context capture saw for one take. The empty value (no frame, four
// empty texts, no hints, no caret) is what every take starts from.
struct Captured {
    context::AppContext app;
    workspace::WorkspaceHints hints;
    std::optional<caret::Caret> caret;
    std::uint64_t gen = 0;
};

// The context of the most recent dictation or hands-free key press. It stays
// after the take ends: command and edit mode work with it.
struct DictationContext {
    std::mutex mutex;
    Captured captured;
};

// What the prefetch thread loaded for one take while the key was held.
struct Prepared {
    settings::Settings settings;
    std::vector<dictionary::DictEntry> dictionary;  // live rows, file order
    std::vector<snippets::SnippetEntry> snippets;   // live rows, file order
    std::uint64_t gen = 0;
};

struct PreparedDictation {
    std::mutex mutex;
    std::optional<Prepared> prepared;
};

// The streaming session of the take being recorded, from the key press to its
// release; the audio sink pushes every block into the session found here.
struct LiveStream {
    std::mutex mutex;
    std::optional<stream::Session> session;
};

// The last dictation that reached delivery, for regenerate and spoken control.
struct LastShot {
    Captured captured;
    std::string raw;  // after the dictionary corrections, before polishing
};

struct LastDictation {
    std::mutex mutex;
    std::optional<LastShot> shot;
};

// ---- Operations on the take state (dictation/take_state.cpp).

// Raises the generation and empties the current context for it; returns the
// new generation. Called at every dictation and hands-free key press.
std::uint64_t begin_dictation_context(framework::App& app);

// Stores a capture's findings when `gen` is still the current take; false
// (nothing stored) for a stale take or missing state.
bool publish_context(framework::App& app, std::uint64_t gen, context::AppContext app_context,
                     workspace::WorkspaceHints hints, std::optional<caret::Caret> caret);

// Installs `publish_context` and the writing profiles as the context
// capture's hooks.
void install_capture_hooks();

// Loads the settings, the live dictionary and the live snippets for take
// `gen` on a detached thread and returns at once; the result is kept only
// when the take is still current when loading ends.
void start_prefetch(framework::App& app, std::uint64_t gen);

// Copies of the current context (its whole record, its application, its
// caret); empty values when the state is missing.
Captured captured_snapshot(framework::App& app);
context::AppContext captured_context(framework::App& app);
std::optional<caret::Caret> captured_caret(framework::App& app);

// Takes the prepared record of take `gen` out of its holder (leaving it
// empty); none when it holds nothing or another take's record (left as it is).
std::optional<Prepared> take_prepared(framework::App& app, std::uint64_t gen);

// The terms a take's transcription is biased with: dictionary terms (favorites
// first, then by rank), then at most 60 from the workspace and the screen.
std::vector<std::string> build_vocabulary(const std::vector<dictionary::DictEntry>& dictionary,
                                          const Captured& captured);

// Capitalised words of the two texts that do not open a sentence, in order,
// duplicates kept.
std::vector<std::string> screen_proper_nouns(std::string_view first_text, std::string_view second_text);
