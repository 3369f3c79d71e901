// The dispatcher's place while takes are not yet started from the keys: it
// keeps the trigger channel open and reads its lines until every sender is
// gone, so the program and the toggle command already speak the protocol.
#include "os/hotkey.hpp"

namespace hotkey {

void dispatch(framework::App&, channel::Receiver<std::string> rx) {
    while (rx.recv()) {}
}

}  // namespace hotkey
