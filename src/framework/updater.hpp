// The updater: the release manifest, the package's download and signature
// check, and the install into the running program's prefix.
//
// The manifest (JSON) at the description's endpoint, or at
// CORVOLIN_UPDATE_ENDPOINT when that is set:
//   {"version": "1.2.3", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// `signature` is the Base64 of the package's minisign signature file, as the
// description's key is the Base64 of the public key file. "notes" and
// "pub_date" may be missing.
//
// The package is a gzip'd tar of the installed tree: `bin/corvolin` and
// `share/corvolin/...`. Installing unpacks it into a staging directory inside
// the prefix and moves each of its entries in `bin/` and `share/` into place
// by renames; any failure puts the old tree back.
//
// Addresses: https (certificate and host name checked against the system's
// trust store, or the file named by SSL_CERT_FILE), or plain http to this
// machine only; redirects follow the same rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/description.hpp"

namespace framework::updater {

// ------------------------------------------------------------ addresses

// Whether `host` names this machine: a numeric IPv4 address in 127.0.0.0/8,
// the IPv6 loopback (bracketed or not) or "localhost"; nothing else.
bool is_loopback_host(std::string_view host);
// Whether the updater may fetch `url`: https anywhere, http to this machine.
std::expected<void, std::string> check_address(std::string_view url);

struct Deadlines {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds manifest{30'000};  // the whole manifest request
    std::chrono::milliseconds stall{30'000};     // a package transfer without a byte for this long ends
    std::chrono::milliseconds package{3'600'000};
};

// GET `url`; the body of a 200 answer.
std::expected<std::string, std::string> fetch_text(const std::string& url, const Deadlines& deadlines);

struct DownloadEvents {
    // Once, when the answer's body begins: its length when announced.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // The bytes received since the last call.
    std::function<void(std::uint64_t chunk_length)> progress;
};
// GET `url` into `file` (created or truncated, mode 0600); the bytes
// received. On failure the file is removed.
std::expected<std::uint64_t, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& file,
                                                        const Deadlines& deadlines, const DownloadEvents& events);

// ------------------------------------------------------------ manifest

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // Base64 of the signature file
};

// Semantic-version order (build metadata ignored): negative, zero or positive.
int compare_versions(const SemVer& a, const SemVer& b);

// The release the manifest offers this platform when it is newer than
// `current`; none when it is not or when the platform has no entry.
std::expected<std::optional<Release>, std::string> parse_manifest(std::string_view text, std::string_view platform,
                                                                  const SemVer& current);

// This build's platform key ("linux-x86_64", "linux-aarch64", ...).
std::string_view platform_key();

// ------------------------------------------------------------ signature

// Checks the package against the Base64 signature file with the Base64 public
// key file of the description.
std::expected<void, std::string> verify_package(const std::filesystem::path& package, std::string_view signature_b64,
                                                std::string_view pubkey_b64);

// ------------------------------------------------------------ install

using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct InstallOptions {
    // Moves one entry; the swap's forward steps go through it (a test makes
    // one step fail). Undoing a failed swap always uses the plain rename.
    RenameFn rename;
};

// The prefix `program` was installed into: P for P/bin/corvolin beside
// P/share/corvolin. A copy run from its build tree has none.
std::expected<std::filesystem::path, std::string> install_prefix(const std::filesystem::path& program);

// Unpacks the (already verified) package into a staging directory inside
// `prefix`, checks it and swaps it in. Entries with an absolute path, a ".."
// component, links leading out of the tree and entries other than files,
// directories and links are refused. On failure nothing of the prefix has
// changed and no staging directory is left.
std::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                 const std::filesystem::path& prefix,
                                                 const InstallOptions& options = {});

// ------------------------------------------------------------ the plugin

struct Options {
    std::string platform = std::string(platform_key());
    Deadlines deadlines;
    // The installed program to update; empty: the program as started.
    std::filesystem::path program;
    InstallOptions install;
};

}  // namespace framework::updater
