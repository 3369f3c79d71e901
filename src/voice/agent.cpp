#include "voice/agent.hpp"

#include "events/events.hpp"
#include "base/diag.hpp"

namespace voice::agent {

void run(framework::App& app, std::span<const float> samples) {
    diag::err("[agent] hands-free turns are not available in this version \xe2\x80\x94 dropped a take of " +
              std::to_string(samples.size() / 16000) + " s");
    emit(app, "idle", "");
}

}  // namespace voice::agent
