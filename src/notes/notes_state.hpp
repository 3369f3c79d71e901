// The managed state of the meeting recording in progress.
#pragma once

#include <mutex>

namespace notes {

struct NotesState {
    std::mutex mutex;
};

}  // namespace notes
