// Which applications hold the microphone: the sound server's recording
// streams that run (not corked) on a real input (not the monitor of an
// output), each named by its application.
#pragma once

#include <string>
#include <vector>

#include "base/clk.hpp"
#include "platform/backends.hpp"

namespace platform::mic_clients {

class MicClients {
public:
    virtual ~MicClients() = default;
    // The identifier (platform::apps::identifier) of each recording
    // stream's application, in the server's order, duplicates kept: its
    // "application.id", else its "application.process.binary"; this process
    // is "com.corvolin.app". Streams naming neither are left out. Empty when
    // the server cannot be asked.
    virtual std::vector<std::string> holding() = 0;

    enum class Wait { changed, interrupted, unavailable };
    // Blocks until the server reports that its inputs or recording streams
    // changed since the last `holding` (changed) or `interrupt` fires
    // (interrupted). Unavailable at once when this backend cannot tell: no
    // connection to the server, or no events from it; the caller then asks
    // again on its own beat. Meant for the one thread that also calls
    // `holding`.
    virtual Wait wait_for_change(clk::Interrupt& interrupt);
};

// The installed backend (PulseAudio unless a test installed another).
MicClients& current();

using Use = Backends<MicClients>::Use;

}  // namespace platform::mic_clients
