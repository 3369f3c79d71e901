// Keyring items in the Secret Service through libsecret: one item per
// (service, account) pair, found by those two attributes.
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

namespace platform::keychain {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.corvolin.app.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// The GLib error's message (libsecret's messages name no secret), freed.
std::string take_error(GError* error, std::string_view fallback) {
    if (!error) return std::string(fallback);
    std::string text = error->message ? error->message : std::string(fallback);
    g_error_free(error);
    return text;
}

class SecretServiceKeychain final : public Keychain {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                               std::string_view account) override {
        std::string s(service), a(account);
        GError* error = nullptr;
        gchar* secret =
            secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) {
            if (secret) secret_password_free(secret);
            return std::unexpected("keyring lookup failed: " + take_error(error, "unknown error"));
        }
        if (!secret) return std::optional<std::string>{};
        std::optional<std::string> out(std::in_place, secret);
        secret_password_free(secret);
        return out;
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
        std::string s(service), a(account), value(secret);
        std::string label = s + " (" + a + ")";
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        // Do not leave the secret lying in freed heap memory longer than needed.
        std::fill(value.begin(), value.end(), '\0');
        if (!ok || error) return std::unexpected("keyring refused the item: " + take_error(error, "not stored"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        std::string s(service), a(account);
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) return std::unexpected("keyring removal failed: " + take_error(error, "unknown error"));
        return {};
    }
};

}  // namespace

std::unique_ptr<Keychain> secret_service() { return std::make_unique<SecretServiceKeychain>(); }

Keychain& current() {
    [[maybe_unused]] static const bool registered = Backends<Keychain>::registered(
        "linux",
        []() -> Keychain& {
            // Lives for the whole process.
            static Keychain* system = secret_service().release();
            return *system;
        },
        true);
    return Backends<Keychain>::current();
}

std::expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                    std::string_view account) {
    return current().get(service, account);
}
std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                              std::string_view secret) {
    return current().set(service, account, secret);
}
std::expected<void, std::string> delete_password(std::string_view service, std::string_view account) {
    return current().remove(service, account);
}

}  // namespace platform::keychain
