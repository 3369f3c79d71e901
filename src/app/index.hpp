// The names the program knows without a namespace, in one place. Each is
// declared here (or, for the ones the subsystem modules use themselves, in the
// module header included below) and says which file holds its body.
//
// Included by the shell (app/) and the tests; the modules below app/ include
// the module headers directly.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// Module-level names without a namespace: the events every subsystem sends
// (`emit`, `emit_result`, `Pill`, `DictationResult`; `emit_intent`, with the
// utterance's verdict, in voice/voice.hpp), the dictation take's managed state
// (`DictationContext`, `PreparedDictation`, `LiveStream`, `LastDictation`,
// `DICTATION_GEN`) and the connectors' state.
#include "events/events.hpp"
#include "voice/voice.hpp"
#include "connectors/connectors.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/drift.hpp"
#include "store/generation.hpp"
#include "app/pill.hpp"

namespace framework {
class App;
class Window;
struct WindowEvent;
struct Invoke;
class Responder;
enum class RunEvent;
}  // namespace framework

// ---- The program and its hooks (startup.cpp, setup.cpp, window_state.cpp).

// The whole life of the program: loads `.env`, builds the application with its
// plugins, managed state and hooks, and runs the event loop.
int run(int argc, char** argv);

// The run-event hook: a reopen request shows the main window.
void on_run_event(framework::App& app, framework::RunEvent event);

// Sets the application's icon from the resources, or says why it did not.
void configure_macos_app_icon(framework::App& app);

// Shows, unminimises and focuses the main window (window_state.cpp).
void show_main_window(framework::App& app);

// The hooks that start-up installs (setup.cpp). The window-event hook acts
// for the application whose set-up ran last; on_app_window_event names it.
void setup_app(framework::App& app);
void on_window_event(framework::Window& window, const framework::WindowEvent& event);
void on_app_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);
void dispatch_command(framework::App& app, const framework::Invoke& call, framework::Responder reply);

// ---- After start-up (after_startup.cpp).

// The after-start-up work, which the set-up hook runs on its own thread 2.5 s
// after start: the adoption and repair, the current team, a record sync pass,
// a meeting sync run, the usage report.
void after_startup(framework::App& app);

// ---- Onboarding (onboarding.cpp).
// Whether the onboarding screens are still needed, and marking them done.
// A signed-in user's completion is known in three places: the `onboarded`
// setting, the marker file "onboarded" (holding "1") in the profile
// directory, and the account service's record. Once the marker exists on this
// machine it alone answers; otherwise the service is asked, and the local
// setting is the fallback when it cannot answer.

// The marker's path in the current profile directory; none without one.
std::optional<std::filesystem::path> onboarding_marker(framework::App& app);

// {"needed": bool, "signed_in": bool} when signed out; signed in, also
// "source": "local" (the marker), "server" or "fallback" (the service could
// not be asked; one "[onboarding] " line on standard error). Waits for the
// service when the marker is missing. Never fails.
nlohmann::json onboarding_state(framework::App& app);

// Saves `onboarded` = true; after a good save writes the marker (errors
// ignored) and records the completion with the service on a thread of its
// own. Fails only with the save's error text, and then does nothing else.
std::expected<void, std::string> complete_onboarding(framework::App& app);

// ---- The pill (pill.cpp; the drag snap is snap::, app/snap.hpp).

using pill::configure_pill_overlay;
using pill::frontmost_window_bottom_gap;
using pill::is_own_pill_move;
using pill::menu_bar_hidden;
using pill::PILL_COLLAPSED_HEIGHT;
using pill::PILL_EXPANDED_HEIGHT;
using pill::PILL_HEIGHT;
using pill::pill_position;
using pill::PILL_WIDTH;
using pill::PillPosition;
using pill::place_pill;
using pill::screen_is_filled;
using pill::settle_pill;
using pill::snap_pill_after_drag;
using pill::snap_pill_to_edge;
using pill::watch_screen_fill;

// ---- Language drift (dictation/drift.cpp).

using drift::Drift;
using drift::drift_state;
using drift::DRIFT_STREAK_TO_SUGGEST;
using drift::LanguageSuggest;
using drift::note_detected_language;
using drift::reset_drift;
