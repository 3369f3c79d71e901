#include "platform/fake/pasteboard_fake.hpp"

namespace platform::pasteboard {

std::int64_t FakePasteboard::change_count() {
    std::lock_guard lock(mu_);
    return count_;
}

std::expected<void, std::string> FakePasteboard::open() {
    std::lock_guard lock(mu_);
    if (open_failure_) return std::unexpected(*open_failure_);
    return {};
}

std::expected<void, std::string> FakePasteboard::set_text(const std::string& text) {
    std::lock_guard lock(mu_);
    if (set_failure_) return std::unexpected(*set_failure_);
    text_ = text;
    writes_.push_back(text);
    owned_ = true;
    reads_ = 0;
    if (acknowledge_) ++count_;
    return {};
}

std::optional<std::string> FakePasteboard::text() {
    std::lock_guard lock(mu_);
    if (open_failure_) return std::nullopt;
    return text_;
}

std::optional<std::uint64_t> FakePasteboard::own_text_reads() {
    std::lock_guard lock(mu_);
    if (!owned_) return std::nullopt;
    if (read_after_) {
        if (*read_after_ == 0) {
            read_after_.reset();
            ++reads_;
        } else {
            --*read_after_;
        }
    }
    return reads_;
}

void FakePasteboard::copy_from_elsewhere(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    owned_ = false;
    ++count_;
}

void FakePasteboard::read_by_target() {
    std::lock_guard lock(mu_);
    if (owned_) ++reads_;
}

void FakePasteboard::read_after_questions(std::size_t n) {
    std::lock_guard lock(mu_);
    read_after_ = n;
}

void FakePasteboard::fail_open(std::optional<std::string> why) {
    std::lock_guard lock(mu_);
    open_failure_ = std::move(why);
}

void FakePasteboard::fail_set(std::optional<std::string> why) {
    std::lock_guard lock(mu_);
    set_failure_ = std::move(why);
}

void FakePasteboard::acknowledge_writes(bool yes) {
    std::lock_guard lock(mu_);
    acknowledge_ = yes;
}

std::vector<std::string> FakePasteboard::writes() const {
    std::lock_guard lock(mu_);
    return writes_;
}

std::optional<std::string> FakePasteboard::current_text() const {
    std::lock_guard lock(mu_);
    return text_;
}

}  // namespace platform::pasteboard
