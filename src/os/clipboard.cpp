#include "os/clipboard.hpp"

#include <atomic>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "os/keys.hpp"
#include "platform/keys.hpp"
#include "platform/pasteboard.hpp"

namespace clipboard {

namespace {

using namespace std::chrono_literals;
namespace pb = platform::pasteboard;

// A ⌘V was posted for the text now on the clipboard and no restore followed yet.
std::atomic<bool> awaiting_read{false};

constexpr auto COPY_TIMEOUT = 400ms;
constexpr auto COPY_POLL = 2ms;
constexpr auto READ_POLL = 2ms;

}  // namespace

std::int64_t change_count() { return pb::current().change_count(); }

std::optional<std::string> save() {
    pb::Pasteboard& board = pb::current();
    if (!board.open()) return std::nullopt;
    auto text = board.text();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

void expect_read() { awaiting_read.store(true); }

void restore(const std::optional<std::string>& saved) {
    const bool pending = awaiting_read.exchange(false);
    if (!saved) return;
    pb::Pasteboard& board = pb::current();
    if (pending) {
        // Restoring before the target has taken the pasted text would hand it
        // the user's old text instead of the dictation.
        auto reads = board.own_text_reads();
        if (!reads) {
            diag::err("[clipboard] the pasted text was replaced before it was read — restoring");
        } else if (*reads > 0) {
            diag::err("[clipboard] the paste was read — restoring");
        } else {
            const auto deadline = clk::now() + READ_GRACE;
            while (reads && *reads == 0 && clk::now() < deadline) {
                clk::sleep_for(READ_POLL);
                reads = board.own_text_reads();
            }
            if (reads && *reads == 0)
                diag::err("[clipboard] the paste was not read within 1000 ms — restoring anyway");
            else if (reads)
                diag::err("[clipboard] the paste was read late — restoring");
            else
                diag::err("[clipboard] the pasted text was replaced before it was read — restoring");
        }
    }
    if (!board.open()) return;
    (void)board.set_text(*saved);
}

std::optional<std::string> copy_selection() {
    if (!platform::keys::current().trusted()) {
        diag::err("[clipboard] Accessibility not granted — can't read the selection");
        return std::nullopt;
    }
    pb::Pasteboard& board = pb::current();
    const std::int64_t before = board.change_count();
    if (!keys::command_key(platform::keys::KEY_C) && !keys::command_key_applescript("c")) return std::nullopt;
    const auto deadline = clk::now() + COPY_TIMEOUT;
    while (board.change_count() <= before) {
        if (clk::now() >= deadline) return std::nullopt;
        clk::sleep_for(COPY_POLL);
    }
    auto text = board.text();
    if (!text) return std::nullopt;
    std::string trimmed(text_util::trim_white_space(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace clipboard
