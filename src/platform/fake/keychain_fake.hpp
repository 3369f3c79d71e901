// An in-memory keyring for tests: items by (service, account), switches that
// make it refuse writes or fail reads like a locked or absent Secret Service,
// and counters of the calls made.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.hpp"

namespace platform::fake {

class FakeKeychain final : public keychain::Keychain {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                               std::string_view account) override;
    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

    // Writes (set) fail with "keyring refused the item: locked" while on.
    void refuse_writes(bool on);
    // Reads (get) fail with "keyring lookup failed: unavailable" while on.
    void fail_reads(bool on);

    std::optional<std::string> item(const std::string& service, const std::string& account) const;
    std::size_t size() const;
    std::size_t gets() const;  // get calls so far
    std::size_t sets() const;  // set calls so far, refused ones included

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    bool refuse_writes_ = false;
    bool fail_reads_ = false;
    std::size_t gets_ = 0, sets_ = 0;
};

}  // namespace platform::fake
