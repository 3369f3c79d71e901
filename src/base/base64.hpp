// Base64 text forms of bytes: the standard alphabet with padding (uploads)
// and the URL alphabet without padding (the parts of a session token).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base64 {

// Standard base64 with padding.
std::string encode(std::span<const std::uint8_t> bytes);

// Base64url without padding; nothing on any character outside the alphabet,
// an impossible length or stray bits in the last character.
std::optional<std::string> decode_url(std::string_view s);

}  // namespace base64
