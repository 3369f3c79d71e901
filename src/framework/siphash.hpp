// SipHash with a 128-bit output, as used by the perfect-hash index of the
// embedded front-end files (1 compression round, 3 finalisation rounds).
// Header-only so the build-time generators share it without linking the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace framework {

struct Hash128 {
    std::uint64_t low = 0;   // first output word
    std::uint64_t high = 0;  // second output word
    friend constexpr bool operator==(const Hash128&, const Hash128&) = default;
};

namespace detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    constexpr void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace detail

// SipHash-C-D, 128-bit form, over the bytes of `msg` (no length prefix).
template <int C, int D>
constexpr Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view msg) {
    detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xeeULL, k0 ^ 0x6c7967656e657261ULL,
                       k1 ^ 0x7465646279746573ULL};
    const std::size_t n = msg.size();
    const std::size_t full = n & ~std::size_t{7};
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(msg[i])); };
    auto compress = [&](std::uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < C; ++i) s.round();
        s.v0 ^= m;
    };
    for (std::size_t i = 0; i < full; i += 8) {
        std::uint64_t m = 0;
        for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
        compress(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t j = 0; full + j < n; ++j) last |= byte(full + j) << (8 * j);
    compress(last);

    s.v2 ^= 0xee;
    for (int i = 0; i < D; ++i) s.round();
    Hash128 out;
    out.low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    for (int i = 0; i < D; ++i) s.round();
    out.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

constexpr Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view msg) {
    return siphash128<1, 3>(k0, k1, msg);
}

}  // namespace framework
