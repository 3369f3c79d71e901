// The table of the embedded front-end files: every file of the built front end,
// Brotli-compressed, in read-only data, found by its absolute path ("/index.html")
// through a perfect-hash index (one hash, one comparison, no allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/siphash.hpp"

namespace framework {

// One file: its key and where its compressed bytes sit in the table's blob.
struct AssetEntry {
    std::string_view key;
    std::size_t offset = 0;         // into the blob
    std::size_t size = 0;           // compressed size
    std::size_t original_size = 0;  // decompressed size
};

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

enum class CspHashKind { Script, Style };

struct CspHash {
    CspHashKind kind = CspHashKind::Script;
    std::string_view source;  // "'sha256-<base64>'"
};

// What a lookup hands out: the compressed bytes of one file.
struct Asset {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t original_size = 0;
};

// The three numbers the index derives from a key's hash.
struct PhfHashes {
    std::uint32_t g = 0, f1 = 0, f2 = 0;
};

constexpr PhfHashes phf_hashes(std::string_view key, std::uint64_t hash_key) {
    const Hash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
            static_cast<std::uint32_t>(h.high)};
}

// (d2 + f1 * d1 + f2) with 32-bit wrap-around.
constexpr std::uint32_t phf_displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
    return d2 + f1 * d1 + f2;
}

// The slot of a key; `len` and `disps` must not be empty.
constexpr std::size_t phf_slot(const PhfHashes& h, std::span<const Displacement> disps, std::size_t len) {
    const Displacement& d = disps[h.g % static_cast<std::uint32_t>(disps.size())];
    return phf_displace(h.f1, h.f2, d.d1, d.d2) % static_cast<std::uint32_t>(len);
}

class AssetTable {
public:
    constexpr AssetTable() = default;
    constexpr AssetTable(std::uint64_t hash_key, std::span<const Displacement> displacements,
                         std::span<const AssetEntry> entries, std::span<const CspHash> global_csp,
                         std::span<const std::uint8_t> blob) noexcept
        : hash_key_(hash_key), disps_(displacements), entries_(entries), csp_(global_csp), blob_(blob) {}

    // The file stored under exactly `key` (byte-wise, case-sensitive), if any.
    std::optional<Asset> get(std::string_view key) const noexcept;
    // The decompressed bytes of one file; an error text when the key is absent
    // or the stored stream is damaged.
    std::expected<std::string, std::string> decompress(std::string_view key) const;
    static std::expected<std::string, std::string> decompress(const Asset& asset);

    // The content type served for a key, chosen by its extension.
    static std::string_view content_type(std::string_view key) noexcept;

    // The global script hash ("'sha256-...'"), empty when the page has no module script.
    std::string_view script_hash() const noexcept;
    std::span<const CspHash> global_csp() const noexcept { return csp_; }

    std::size_t size() const noexcept { return entries_.size(); }
    std::span<const AssetEntry> entries() const noexcept { return entries_; }
    std::span<const Displacement> displacements() const noexcept { return disps_; }
    std::uint64_t hash_key() const noexcept { return hash_key_; }
    // The slot the index computes for a key (whether or not the key is present).
    std::optional<std::size_t> slot_of(std::string_view key) const noexcept;
    Asset at(std::size_t slot) const noexcept;

private:
    std::uint64_t hash_key_ = 0;
    std::span<const Displacement> disps_;
    std::span<const AssetEntry> entries_;
    std::span<const CspHash> csp_;
    std::span<const std::uint8_t> blob_;
};

}  // namespace framework
