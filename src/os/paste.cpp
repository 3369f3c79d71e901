#include "os/paste.hpp"

#include <chrono>
#include <cstdint>

#include "store/metrics.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "os/clipboard.hpp"
#include "os/keys.hpp"
#include "platform/keys.hpp"
#include "platform/pasteboard.hpp"

namespace paste {

std::atomic<bool> PASTE_LANDED{false};

namespace {

using namespace std::chrono_literals;

// How long the clipboard may take to show our write before the paste goes on anyway.
constexpr auto ACK_TIMEOUT = 80ms;
constexpr auto ACK_POLL = 1ms;

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += '+';
        out += n;
    }
    return out;
}

}  // namespace

std::expected<bool, std::string> paste(const std::string& text) {
    PASTE_LANDED.store(false);
    if (text.empty()) return false;

    auto& board = platform::pasteboard::current();
    const std::int64_t before = board.change_count();
    if (auto opened = board.open(); !opened) return std::unexpected("clipboard: " + opened.error());
    if (auto set = board.set_text(text); !set) return std::unexpected("clipboard set: " + set.error());

    // The clipboard has taken the text once its change count moves.
    const auto start = clk::now();
    while (board.change_count() <= before) {
        if (clk::now() - start >= ACK_TIMEOUT) break;
        clk::sleep_for(ACK_POLL);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - start).count();
    metrics::record([&](metrics::Dictation& d) { d.clipboard_ack_ms = static_cast<std::uint64_t>(waited); });

    if (!platform::keys::current().trusted()) {
        diag::err("[paste] Accessibility not granted — text left on the clipboard for ⌘V");
        return true;
    }

    if (auto held = keys::modifiers_held(); !held.empty()) {
        const std::string names = joined(held);
        diag::err("[paste] modifiers held at paste time: " + names + " — ⌘V may be altered");
        metrics::record([&](metrics::Dictation& d) { d.modifiers_at_paste = names; });
    }

    bool posted = keys::command_key(platform::keys::KEY_V);
    if (!posted) {
        diag::err("[paste] CGEvent ⌘V unavailable — falling back to AppleScript");
        posted = keys::command_key_applescript("v");
    }
    if (!posted) return true;
    clipboard::expect_read();
    PASTE_LANDED.store(true);
    return false;
}

void undo() {
    if (!keys::command_key(platform::keys::KEY_Z)) (void)keys::command_key_applescript("z");
}

}  // namespace paste
