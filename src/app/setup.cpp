// The set-up hook and the window-event hook that start-up installs.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/agent_host.hpp"
#include "app/index.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "connectors/oauth.hpp"
#include "connectors/remote.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "notes/detect.hpp"
#include "notes/meeting.hpp"
#include "os/codesign.hpp"
#include "os/hotkey.hpp"
#include "platform/ax.hpp"
#include "dictation/take_dispatch.hpp"
#include "connectors/catalog.hpp"
#include "voice/heuristic.hpp"
#include "app/overlay.hpp"
#include "app/snap.hpp"
#include "account/record_sync.hpp"
#include "app/window_state.hpp"
#include "dictation/mic.hpp"
#include "speech/openrouter.hpp"

namespace {

// The application whose set-up ran last: the window-event hook is handed
// only the window, and acts for that application while it lives.
std::mutex hook_mu;
framework::App* hook_app = nullptr;
std::shared_ptr<lifeline::Lifeline> hook_line;

framework::App* current_app() {
    std::lock_guard lock(hook_mu);
    return hook_line && hook_line->alive() ? hook_app : nullptr;
}

}  // namespace

void setup_app(framework::App& app) {
    {
        std::lock_guard lock(hook_mu);
        hook_app = &app;
        hook_line = lifeline::of(app);
    }
    // The catalog patch first: descriptors, transports and risks read it.
    connectors::remote::start(app);
    connectors::oauth::remember_app(app);
    configure_macos_app_icon(app);
    window_state::restore(app);
    configure_pill_overlay(app);
    place_pill(app, PILL_COLLAPSED_HEIGHT);
    watch_screen_fill(app);
    settle_pill(app);
    overlay::start_tracking(app);
    // The windows of other applications are read through the reader program:
    // this process hosts GTK's accessibility bridge.
    platform::ax::use_reader(app.resource_dir() / "bin" / "ax-reader");
    // Meeting detection is registered switched off; the front end turns it on.
    auto detection = std::make_shared<meeting::MicDetectState>();
    app.manage(detection);
    meeting::imp::spawn(app, detection->enabled, detection->paused, detection->current);
    meeting::spawn_passthrough(app);
    agent_host::install(app);
    lifeline::start(
        app, "after-startup",
        [](const std::shared_ptr<lifeline::Lifeline>& line) {
            if (clk::sleep_for(std::chrono::milliseconds(2500), *line->interrupt())) line->with(after_startup);
        },
        lifeline::Span::application);
    record_sync::start_timer(app);

    diag::out("[app] code signature: " + codesign::describe(codesign::STABILITY.get()));

    // The account service's health probe and keep-warm loop, off the main thread.
    lifeline::start(app, "prewarm", [](const std::shared_ptr<lifeline::Lifeline>& line) { openrouter::prewarm(line); });

    // Newly connected microphones are offered to the user.
    mic::start_watching(app);

    // After every key press the dispatcher brings the pill up.
    hotkey::PILL_REQUEST.set([](framework::App& app) {
        configure_pill_overlay(app);
        place_pill(app, PILL_COLLAPSED_HEIGHT);
    });
    hotkey::DISPATCHER.set(take_dispatch::run);
    // The classifier tells a connected application by the catalog's names.
    voice::heuristic::CONNECTOR_WORDS.set([] { return connectors::catalog::connector_words(); });
    hotkey::start(app);
}

void on_app_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event) {
    using framework::WindowEventKind;
    if (window.label() == "pill") {
        // The pill's own placements move it too; only the user's moves snap
        // it, or each snap's placement would be taken for a new drop.
        if (event.kind == WindowEventKind::Moved &&
            !is_own_pill_move(window.scale_factor(), event.position.x, event.position.y))
            snap_pill_after_drag(app);
        return;
    }
    if (window.label() != "main") return;  // the meeting pill keeps its own ways
    switch (event.kind) {
        case WindowEventKind::CloseRequested:
            // The main window is never destroyed: closing it hides it.
            event.prevent_close = true;
            window_state::save_now(app);
            app.run_on_main([&app] {
                if (auto* main = app.window("main")) main->hide();
            });
            break;
        case WindowEventKind::Focused:
            if (event.focused) record_sync::kick(app);
            break;
        case WindowEventKind::Moved:
        case WindowEventKind::Resized: window_state::save(app); break;
        default: break;
    }
}

void on_window_event(framework::Window& window, const framework::WindowEvent& event) {
    if (framework::App* app = current_app()) on_app_window_event(*app, window, event);
}
