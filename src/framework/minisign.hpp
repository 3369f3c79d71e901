// Checks minisign signatures (Ed25519 from libsodium): the public key file,
// the signature file and the check of a file against both. Two signature
// algorithms: "ED", over the BLAKE2b-512 hash of the file (minisign's
// default), and "Ed", over the file itself (its legacy form). Every signature
// also carries a trusted comment, signed together with the file's signature.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace framework::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " label
    std::array<std::uint8_t, 64> global_signature{};
};

// A public key file (an "untrusted comment:" line, then the key line) or
// the key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The same from the Base64 of the whole key file.
std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_file);

// A signature file: untrusted comment, signature line, trusted comment,
// global signature line.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// The same from the Base64 of the whole signature file.
std::expected<Signature, std::string> decode_signature(std::string_view base64_file);

// Checks `file` against `sig` made with `key`: the key ids must agree, the
// signature must match the file and the global signature the trusted
// comment. Each failure has its own short text.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);

}  // namespace framework::minisign
