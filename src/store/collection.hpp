// The synchronised record lists as a whole (history, dictionary, snippets):
// how a local change to one of them asks for a record sync pass. Record sync
// builds on the stores, so it installs its kick here as the program starts;
// until then a change asks for nothing.
#pragma once

#include "base/hook.hpp"

namespace framework {
class App;
}

namespace collection {

// Called after a change to a synchronised list was saved (not for changes
// that never travel, such as usage counts), without the store lock.
inline hook::Hook<void(framework::App&)> CHANGED;

}  // namespace collection
