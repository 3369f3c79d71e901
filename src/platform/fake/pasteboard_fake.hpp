// A clipboard in memory that tests script: its text, whether it can be
// opened or written, whether a write moves the change count (the
// acknowledgement), and when another program reads the text put on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"

namespace platform::pasteboard {

class FakePasteboard final : public Pasteboard {
public:
    std::int64_t change_count() override;
    std::expected<void, std::string> open() override;
    std::expected<void, std::string> set_text(const std::string& text) override;
    std::optional<std::string> text() override;
    std::optional<std::uint64_t> own_text_reads() override;

    // What another application does: puts a text (or no text) on the
    // clipboard, which moves the change count and ends our ownership.
    void copy_from_elsewhere(std::optional<std::string> text);
    // Another program takes the text we put on the clipboard.
    void read_by_target();
    // own_text_reads answers 0 to this many questions, then counts one read.
    void read_after_questions(std::size_t n);

    void fail_open(std::optional<std::string> why);
    void fail_set(std::optional<std::string> why);
    // Whether a write moves the change count (default true).
    void acknowledge_writes(bool yes);

    // Every text written, in order.
    std::vector<std::string> writes() const;
    std::optional<std::string> current_text() const;

private:
    mutable std::mutex mu_;
    std::optional<std::string> text_;
    std::int64_t count_ = 0;
    bool owned_ = false;
    std::uint64_t reads_ = 0;
    std::optional<std::size_t> read_after_;
    std::optional<std::string> open_failure_, set_failure_;
    bool acknowledge_ = true;
    std::vector<std::string> writes_;
};

}  // namespace platform::pasteboard
