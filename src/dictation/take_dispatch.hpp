// The take dispatcher: turns the lines of `hotkey-tap` (and the toggle
// command's "FN_DOWN"/"FN_UP") into takes. Start-up installs it as the
// hotkey's dispatcher (`hotkey::DISPATCHER`).
#pragma once

#include <memory>
#include <string>

#include "base/channel.hpp"

namespace lifeline {
class Lifeline;
}

namespace take_dispatch {

// Handles the trigger lines until the channel closes or the application of
// `line` has gone. One take at a time for all four roles.
void run(const std::shared_ptr<lifeline::Lifeline>& line, channel::Receiver<std::string> rx);

}  // namespace take_dispatch
