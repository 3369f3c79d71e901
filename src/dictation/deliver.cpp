#include "dictation/deliver.hpp"

#include <chrono>

#include "store/metrics.hpp"
#include "account/usage.hpp"
#include "events/events.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/lifeline.hpp"
#include "os/clipboard.hpp"
#include "os/paste.hpp"
#include "store/history.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/learning.hpp"

std::expected<std::string, std::string> deliver(framework::App& app, std::string_view raw, std::string_view text,
                                                std::string_view app_name, std::string_view profile, bool degraded,
                                                std::uint64_t audio_secs, std::uint64_t restore_delay_ms) {
    const auto started = clk::now();
    const std::optional<std::string> saved = clipboard::save();
    const auto pasted = paste::paste(std::string(text));
    if (!pasted) {
        diag::err("[pipeline] clipboard write failed: " + pasted.error());
        emit(app, "error", "Couldn't access clipboard");
        return std::unexpected(pasted.error());
    }
    const std::uint64_t ms = clk::ms_since(started);
    diag::out("[timing] paste (clipboard + \xe2\x8c\x98V): " + std::to_string(ms) + "ms");
    metrics::record([ms](metrics::Dictation& d) { d.paste_ms = ms; });

    // The files and the sync request must not hold up the pill or the Return key.
    lifeline::start(app, "history",
                    [raw = std::string(raw), text = std::string(text), app_name = std::string(app_name),
                     profile = std::string(profile), audio_secs](const std::shared_ptr<lifeline::Lifeline>& line) {
                        line->with([&](framework::App& app) {
                            history::append(app, raw, text, app_name, profile);
                            dictionary::bump_usage(app, text);
                            usage::bump(app, usage::count_words(text), audio_secs);
                        });
                    });

    emit_result(app, raw, text, degraded);

    if (*pasted) {
        // Left on the clipboard: the user's ⌘V must paste the dictated text,
        // so the saved clipboard is not put back.
        diag::err("[pipeline] auto-paste didn't land \xe2\x80\x94 text left on clipboard for \xe2\x8c\x98V");
        emit(app, "error", "Qib can't paste \xe2\x80\x94 press \xe2\x8c\x98V");
        return std::string(text);
    }
    learn::watch_after_paste(app, text);
    clk::sleep_for(std::chrono::milliseconds(restore_delay_ms));
    clipboard::restore(saved);
    emit(app, "applied", text);
    return std::string(text);
}
