// The shared state of one dictation take, put under framework management at
// start-up. Each holder guards its contents with its own mutex; the contents
// are filled in as the capture, prefetch, streaming and delivery steps are built.
#pragma once

#include <cstdint>
#include <mutex>

// What the current take captured (focused application, workspace hints, caret)
// and the generation it belongs to.
struct Captured {};

struct DictationContext {
    std::mutex mutex;
    Captured captured;
    std::uint64_t generation = 0;
};

// Settings, dictionary and snippets preloaded for the current take.
struct PreparedDictation {
    std::mutex mutex;
};

// The open streaming speech session of the current take, if any.
struct LiveStream {
    std::mutex mutex;
};

// The last delivered take, for regenerate and spoken control.
struct LastDictation {
    std::mutex mutex;
};
