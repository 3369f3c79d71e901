// The managed state of a dictation take, as start-up registers it, for tests
// that run takes on the headless application.
#pragma once

#include <memory>

#include "dictation/dictation_state.hpp"
#include "framework/app.hpp"

namespace test_support {

inline void manage_take_state(framework::Builder& b) {
    b.manage(std::make_shared<DictationContext>())
        .manage(std::make_shared<PreparedDictation>())
        .manage(std::make_shared<LiveStream>())
        .manage(std::make_shared<LastDictation>());
}

}  // namespace test_support
