// Synthetic keys that tests script: whether posting works, which keys are
// held, whether the program is trusted, and what "the focused application"
// does when a key arrives (for example copy its selection to the clipboard).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "platform/keys.hpp"

namespace platform::keys {

class FakeKeys final : public Keys {
public:
    struct Post {
        std::uint16_t code;
        bool shortcut;
        bool operator==(const Post&) const = default;
    };

    bool post(std::uint16_t code, bool shortcut) override;
    bool key_down(std::uint16_t code) override;
    bool trusted() override;

    void fail_posts(bool fail);
    void hold(std::set<std::uint16_t> codes);
    void set_trusted(bool yes);
    // Runs after every successful post (outside the fake's lock).
    void on_post(std::function<void(const Post&)> reaction);

    // Every successful post, in order.
    std::vector<Post> posts() const;

private:
    mutable std::mutex mu_;
    bool fail_ = false;
    bool trusted_ = true;
    std::set<std::uint16_t> held_;
    std::function<void(const Post&)> reaction_;
    std::vector<Post> posts_;
};

}  // namespace platform::keys
