// The context capture thread: frontmost application, focused window, the
// caret and workspace hints, then the browser tab's address.
#include <chrono>
#include <mutex>
#include <utility>

#include "base/clk.hpp"
#include "store/metrics.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "framework/lifeline.hpp"
#include "os/accessibility.hpp"
#include "os/context.hpp"
#include "platform/ax.hpp"
#include "platform/process.hpp"

namespace context {

namespace {

constexpr auto OSASCRIPT_DEADLINE = std::chrono::milliseconds(2000);

}  // namespace

std::optional<std::string> browser_script(std::string_view bundle_id, std::string_view app_name) {
    const std::string b = unicode::to_lower(bundle_id);
    const std::string n = unicode::to_lower(app_name);
    auto contains = [](const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; };
    auto tab = [](std::string_view app) {
        return "tell application \"" + std::string(app) + "\" to return URL of active tab of front window";
    };
    if (contains(b, "com.google.chrome") || contains(n, "google chrome")) return tab("Google Chrome");
    if (contains(b, "com.brave") || contains(n, "brave")) return tab("Brave Browser");
    if (contains(b, "com.microsoft.edgemac") || contains(n, "microsoft edge")) return tab("Microsoft Edge");
    if (contains(b, "com.vivaldi") || contains(n, "vivaldi")) return tab("Vivaldi");
    if (contains(b, "com.operasoftware") || contains(n, "opera")) return tab("Opera");
    if (contains(b, "company.thebrowser") || n == "arc") return tab("Arc");
    if (contains(b, "com.apple.safari") || n == "safari")
        return std::string("tell application \"Safari\" to return URL of front document");
    return std::nullopt;
}

std::string osascript(const std::string& a, const std::string& b) {
    auto ran = platform::process::run({"osascript", a, b}, platform::process::Options::within(OSASCRIPT_DEADLINE));
    if (!ran || ran->timed_out) return "";
    return std::string(text_util::trim_white_space(text_util::lossy_utf8(ran->out)));
}

std::string loggable_url(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    return std::string(cut == std::string_view::npos ? url : url.substr(0, cut));
}

void capture(framework::App& app, std::uint64_t gen, bool with_caret) {
    metrics::THREAD_GEN = gen;
    const auto started = clk::now();
    AppContext ctx;
    auto& ax = platform::ax::current();

    const auto front = ax.frontmost();
    if (!front) {
        diag::err("[context] no frontmost application \u2014 leaving context empty");
    } else {
        ctx.bundle_id = accessibility::ns_string(front->bundle_id);
        ctx.app_name = accessibility::ns_string(front->name);
        const auto app_el = front->pid && ax.trusted(false) ? ax.application(*front->pid) : nullptr;
        if (app_el) {
            if (auto window = platform::ax::as_element(accessibility::copy_attr(app_el, "AXFocusedWindow"))) {
                if (auto title = accessibility::cfstring_to_string(accessibility::copy_attr(window, "AXTitle")))
                    ctx.window_title = *title;
                const auto pos = platform::ax::as_point(accessibility::copy_attr(window, "AXPosition"));
                const auto size = platform::ax::as_size(accessibility::copy_attr(window, "AXSize"));
                if (pos && size && size->width > 0 && size->height > 0)
                    ctx.frame = Frame{pos->x, pos->y, size->width, size->height};
            }
        }
    }
    diag::out("[hotkey] context captured in " + std::to_string(clk::ms_since(started)) + "ms: '" + ctx.app_name +
              "' (" + ctx.bundle_id + ")");

    workspace::WorkspaceHints hints;
    if (with_caret && RESOLVE_PROFILE(ctx) == "prompt") {
        hints = workspace::read(app);
        if (!hints.files.empty() || !hints.symbols.empty())
            diag::out("[hotkey] workspace: " + std::to_string(hints.files.size()) + " files, " +
                      std::to_string(hints.symbols.size()) + " symbols");
    }
    std::optional<caret::Caret> caret;
    if (with_caret) caret = caret::read(app);

    if (!PUBLISH_CAPTURE(app, gen, ctx, hints, caret)) return;
    const bool had_caret = caret.has_value();
    const auto context_ms = clk::ms_since(started);
    metrics::record([&](metrics::Dictation& d) {
        d.context_ms = context_ms;
        d.caret_context = had_caret;
    });

    const auto script = browser_script(ctx.bundle_id, ctx.app_name);
    if (!script) return;
    std::string url = osascript("-e", *script);
    if (!url.starts_with("http")) return;
    ctx.tab_url = std::move(url);
    if (PUBLISH_CAPTURE(app, gen, ctx, hints, caret))
        diag::out("[hotkey] context refined with tab URL after " + std::to_string(clk::ms_since(started)) + "ms");
}

void start_context_capture(framework::App& app, std::uint64_t gen, bool with_caret) {
    lifeline::start(app, "corvolin-context", [gen, with_caret](const std::shared_ptr<lifeline::Lifeline>& line) {
        line->with([&](framework::App& app) { capture(app, gen, with_caret); });
    });
}

}  // namespace context
