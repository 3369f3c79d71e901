#include "platform/mic_clients.hpp"

namespace platform::mic_clients {

// The PulseAudio backend (platform/linux/mic_clients_pulse.cpp).
MicClients& pulse_backend();

MicClients::Wait MicClients::wait_for_change(clk::Interrupt&) { return Wait::unavailable; }

MicClients& current() {
    [[maybe_unused]] static const bool once = Backends<MicClients>::registered(
        "linux", []() -> MicClients& { return pulse_backend(); }, true);
    return Backends<MicClients>::current();
}

}  // namespace platform::mic_clients
