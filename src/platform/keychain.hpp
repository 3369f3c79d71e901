// The keyring: generic-password items named by a service and an account,
// holding one secret text each. On Linux the items live in the Secret Service
// (gnome-keyring, KWallet) through libsecret; tests install an in-memory fake.
//
// Secrets never appear in the error texts of this layer.
#pragma once

#include "platform/backends.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::keychain {

class Keychain {
public:
    virtual ~Keychain() = default;
    // The item's secret, nothing when there is no such item, or why the
    // keyring could not be asked.
    virtual std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                       std::string_view account) = 0;
    // Creates or replaces the item; an error means the keyring refused it.
    virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
    // Removes the item; a missing item is success.
    virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service keyring of the user's session (libsecret).
std::unique_ptr<Keychain> secret_service();

// The keyring the program uses: the one installed by `Use`, else the
// Secret Service one (made on first use).
Keychain& current();

// Installs a keyring for the lifetime of this object, then puts back the
// previous one. Meant for tests.
// Backends by name: "linux", the default, and "fake" where the tests link it.
using Use = Backends<Keychain>::Use;

// Shorthands on the current keyring.
std::expected<std::optional<std::string>, std::string> get_password(std::string_view service, std::string_view account);
std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                              std::string_view secret);
std::expected<void, std::string> delete_password(std::string_view service, std::string_view account);

}  // namespace platform::keychain
