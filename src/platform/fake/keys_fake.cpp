#include "platform/fake/keys_fake.hpp"

namespace platform::keys {

bool FakeKeys::post(std::uint16_t code, bool shortcut) {
    std::function<void(const Post&)> reaction;
    {
        std::lock_guard lock(mu_);
        if (fail_) return false;
        posts_.push_back({code, shortcut});
        reaction = reaction_;
    }
    if (reaction) reaction({code, shortcut});
    return true;
}

bool FakeKeys::key_down(std::uint16_t code) {
    std::lock_guard lock(mu_);
    return held_.contains(code);
}

bool FakeKeys::trusted() {
    std::lock_guard lock(mu_);
    return trusted_;
}

void FakeKeys::fail_posts(bool fail) {
    std::lock_guard lock(mu_);
    fail_ = fail;
}
void FakeKeys::hold(std::set<std::uint16_t> codes) {
    std::lock_guard lock(mu_);
    held_ = std::move(codes);
}
void FakeKeys::set_trusted(bool yes) {
    std::lock_guard lock(mu_);
    trusted_ = yes;
}
void FakeKeys::on_post(std::function<void(const Post&)> reaction) {
    std::lock_guard lock(mu_);
    reaction_ = std::move(reaction);
}
std::vector<FakeKeys::Post> FakeKeys::posts() const {
    std::lock_guard lock(mu_);
    return posts_;
}

}  // namespace platform::keys
