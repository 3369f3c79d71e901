// Small helpers shared by the X11 backends.
#pragma once

#include <cstdlib>
#include <memory>

namespace platform::xcb {

// A reply of the X server, freed with free() as xcb requires.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> take(T* p) {
    return Reply<T>(p, &std::free);
}

}  // namespace platform::xcb
