// Connector secrets (API tokens, bot tokens, passwords, brokered bearer
// tokens), one text per connector and secret field under the key
// "{id}/{field}". They live in the desktop keyring (Secret Service items of
// the service "com.corvolin.app.connectors", account = the key), or, only
// when CORVOLIN_CREDENTIAL_STORE is "file", in the private file
// ~/.corvolin/connector-credentials.json (0600 from its creation on). When
// the keyring does not work, secrets are refused rather than written to a
// plain file unasked.
//
// The store is chosen once per process; every read and write fills a cache
// (a secret or "known absent"), so later reads never ask the store again.
// No secret appears in any line or error text of this module.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace connectors::tokens {

enum class Backend { Keychain, File };
// "Keychain" or "File", as log lines show it.
std::string_view name(Backend backend);

inline constexpr std::string_view KEYCHAIN_SERVICE = "com.corvolin.app.connectors";
inline constexpr std::string_view PROBE_ACCOUNT = "__corvolin_keychain_probe";
inline constexpr std::string_view STORE_VARIABLE = "CORVOLIN_CREDENTIAL_STORE";

// The choice made at first use: the backend, why (empty when a working
// keyring was found), and whether it can hold secrets at all (false when the
// keyring probe failed).
struct Choice {
    Backend backend = Backend::Keychain;
    std::string reason;
    bool usable = true;
};
Choice choice();

std::optional<std::string> get(std::string_view id, std::string_view field);
// Stores the value exactly as given; a blank one is refused ("{field} is empty").
std::expected<void, std::string> set(std::string_view id, std::string_view field, std::string_view value);
// Removes every secret the connector's catalog entry lists.
std::expected<void, std::string> clear(std::string_view id);
// Every secret the connector needs is stored and not blank.
bool is_configured(std::string_view id);

// "~/.corvolin/connector-credentials.json", its directory created when missing.
std::expected<std::filesystem::path, std::string> credential_file();

// Forgets the choice and the cache, as a new process would start. For tests
// and benchmarks.
void reset();

}  // namespace connectors::tokens
