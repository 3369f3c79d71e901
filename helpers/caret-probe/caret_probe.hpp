// The one pass of caret-probe: the text around the caret of the focused
// element of the frontmost application, as one JSON line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ax.hpp"

namespace caret_probe {

inline constexpr std::size_t MAX_SIDE = 600;
inline constexpr std::size_t MAX_SELECTION = 20000;
// The main application's own identifier: never read our own fields.
inline constexpr std::string_view SELF_BUNDLE_ID = "com.corvolin.app";

// The reply line with its "\n": {"ok":false,"reason":R} or the six keys of a
// caret. Empty when the reply cannot be written.
std::string reply(platform::ax::Ax& ax);

// UTF-16 code units of UTF-8 text (an ill-formed byte becomes U+FFFD).
std::u16string to_utf16(std::string_view utf8);
// UTF-8 of UTF-16 code units, an unpaired surrogate becoming U+FFFD.
std::string from_utf16(std::u16string_view units);

}  // namespace caret_probe
