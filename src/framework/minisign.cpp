#include "framework/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/diag.hpp"

namespace framework::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool init_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text, std::size_t max_len) {
    if (!init_sodium()) return std::nullopt;
    std::vector<std::uint8_t> out(max_len + 1);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The text's lines without their line ends ("\n" or "\r\n"); a last empty
// line after the final line end is dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::string decoded_file(std::string_view base64_file) {
    auto bytes = base64(base64_file, base64_file.size());
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

bool verify(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* msg, std::size_t len, const PublicKey& key) {
    return crypto_sign_verify_detached(sig.data(), msg, len, key.key.data()) == 0;
}

// The whole file, or its BLAKE2b-512 hash, read in large blocks.
std::expected<std::vector<std::uint8_t>, std::string> read_message(const std::filesystem::path& file, bool prehashed) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot read the package: " + diag::os_error(errno));
    std::vector<std::uint8_t> whole;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected("cannot read the package: " + diag::os_error(e));
        }
        if (n == 0) break;
        if (prehashed)
            crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
        else
            whole.insert(whole.end(), buf.data(), buf.data() + n);
    }
    ::close(fd);
    if (!prehashed) return whole;
    std::vector<std::uint8_t> hash(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    const std::string bad = "malformed public key";
    std::optional<std::string_view> key_line;
    for (std::string_view line : lines(text)) {
        if (line.starts_with(kUntrusted) || line.empty()) continue;
        if (key_line) return std::unexpected(bad);
        key_line = line;
    }
    if (!key_line) return std::unexpected(bad);
    auto bytes = base64(*key_line, 42);
    if (!bytes || bytes->size() != 42) return std::unexpected(bad);
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string("unsupported key algorithm"));
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_file) {
    std::string text = decoded_file(base64_file);
    if (text.empty()) return std::unexpected(std::string("malformed public key"));
    return parse_public_key(text);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const std::string bad = "malformed signature";
    auto all = lines(text);
    if (all.size() != 4 || !all[0].starts_with(kUntrusted) || !all[2].starts_with(kTrusted))
        return std::unexpected(bad);
    auto sig = base64(all[1], 74);
    auto global = base64(all[3], 64);
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(bad);
    Signature out;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        out.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        out.prehashed = false;
    else
        return std::unexpected(std::string("unsupported signature algorithm"));
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(all[2].substr(kTrusted.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

std::expected<Signature, std::string> decode_signature(std::string_view base64_file) {
    std::string text = decoded_file(base64_file);
    if (text.empty()) return std::unexpected(std::string("malformed signature"));
    return parse_signature(text);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
    if (!init_sodium()) return std::unexpected(std::string("the signature library failed to start"));
    if (sig.key_id != key.key_id) return std::unexpected(std::string("the package is signed with another key"));
    auto message = read_message(file, sig.prehashed);
    if (!message) return std::unexpected(message.error());
    if (!verify(sig.signature, message->data(), message->size(), key))
        return std::unexpected(std::string("the signature does not match the package"));
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!verify(sig.global_signature, global.data(), global.size(), key))
        return std::unexpected(std::string("the trusted comment does not match its signature"));
    return {};
}

}  // namespace framework::minisign
