// The front end's commands of the input device: the list, the user's choice,
// and the answer "stay" to a newly connected device.
#pragma once

namespace commands {

// Registers list_input_devices, set_input_device and keep_input_device.
void register_mic_commands();

}  // namespace commands
