// The managed state of the meeting recording in progress.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "notes/meeting_record.hpp"
#include "notes/observe.hpp"
#include "notes/soniox.hpp"
#include "notes/sysaudio.hpp"
#include "notes/voice_cleaner.hpp"

namespace notes {

struct Active {
    Meeting meeting;
    // Letting go of it ends the microphone thread, which releases the
    // microphone.
    std::promise<void> capture_stop;
    soniox::SonioxSession you;
    std::optional<observe::Polling> observer;
    struct Far {
        soniox::SonioxSession them;
        sysaudio::imp::SystemAudio tap;
    };
    std::optional<Far> far;
    std::shared_ptr<PcmBuffer> mic_pcm;
    std::shared_ptr<PcmBuffer> far_pcm;
};

struct NotesState {
    std::mutex mutex;
    std::optional<Active> active;
    // A start between its check and its installation: a second start is
    // refused meanwhile.
    bool starting = false;
};

}  // namespace notes
