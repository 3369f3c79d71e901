// How every platform facility (workspace, keychain, permissions, keys,
// clipboard, audio, accessibility...) picks its backend. Each facility
// registers its backends under a name ("linux" for the real one, "fake" for
// the scripted one the tests link in); the program runs on the default one,
// and a test either selects a backend by name or installs one instance it
// scripts, for the lifetime of a `Use`.
//
// The registry itself is base/backends.hpp; this is its name for facilities.
//
//   struct Keys { virtual ~Keys() = default; ... };
//   platform::Backends<Keys>::add("linux", [] () -> Keys& { static X11Keys k; return k; }, true);
//   Keys& keys = platform::Backends<Keys>::current();
//   FakeKeys fake;  platform::Backends<Keys>::Use use(fake);
#pragma once

#include "base/backends.hpp"

namespace platform {

template <typename Facility>
using Backends = backends::Backends<Facility>;

}  // namespace platform
