#include "platform/fake/keychain_fake.hpp"

namespace platform::fake {

namespace {
// Selectable by name ("fake") wherever the tests link the fakes in.
[[maybe_unused]] const bool registered = Backends<keychain::Keychain>::registered("fake", []() -> keychain::Keychain& {
    static FakeKeychain fake;
    return fake;
});
}  // namespace


std::expected<std::optional<std::string>, std::string> FakeKeychain::get(std::string_view service,
                                                                         std::string_view account) {
    std::lock_guard lock(mutex_);
    ++gets_;
    if (fail_reads_) return std::unexpected(std::string("keyring lookup failed: unavailable"));
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> FakeKeychain::set(std::string_view service, std::string_view account,
                                                   std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++sets_;
    if (refuse_writes_) return std::unexpected(std::string("keyring refused the item: locked"));
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
}

std::expected<void, std::string> FakeKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    items_.erase({std::string(service), std::string(account)});
    return {};
}

void FakeKeychain::refuse_writes(bool on) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = on;
}
void FakeKeychain::fail_reads(bool on) {
    std::lock_guard lock(mutex_);
    fail_reads_ = on;
}
std::optional<std::string> FakeKeychain::item(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}
std::size_t FakeKeychain::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}
std::size_t FakeKeychain::gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
}
std::size_t FakeKeychain::sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
}

}  // namespace platform::fake
