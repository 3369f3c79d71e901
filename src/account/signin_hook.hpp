// What runs after a sign-in beyond the account module: the meeting sync, a
// module above this one, installs its request for a run here, and
// `auth::after_signin` calls it last.
#pragma once

#include "base/hook.hpp"

namespace framework {
class App;
}

namespace auth {

inline hook::Hook<void(framework::App&)> SIGNED_IN;

}  // namespace auth
