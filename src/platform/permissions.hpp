// What this machine can say about the three privacy permissions the program
// depends on: the microphone, accessibility (reading and driving other
// applications' text fields) and screen capture (system audio of meetings).
//
// The decisions of the program (prompt when undetermined, open the settings
// pane when denied) are made here, on top of a small backend that answers as
// the machine can. On Linux (X11, PulseAudio or PipeWire, AT-SPI):
//   microphone      "granted" when a PulseAudio-compatible server (PulseAudio
//                   or PipeWire's pulse socket) answers and has an input
//                   source, or an ALSA capture device node (/dev/snd/pcmC*D*c)
//                   can be opened for reading and writing; "denied" when the
//                   server refuses us, or capture nodes exist but none of them
//                   may be opened by this user; "undetermined" when the
//                   machine shows neither (nothing to ask). There is no
//                   prompt: a request opens one capture node and closes it
//                   again, or finds the server's input source.
//   accessibility   trusted when the AT-SPI bus is reachable: the address in
//                   AT_SPI_BUS_ADDRESS, else the one the session bus's
//                   org.a11y.Bus service hands out, accepts a D-Bus connection.
//                   There is no prompt; asking with a prompt answers the same.
//   screen capture  allowed when an X11 display is named (DISPLAY): X11 lets
//                   every client read the screen. There is no prompt.
//   settings panes  the system's addresses are handed to the opener program
//                   (CORVOLIN_OPENER or xdg-open) as its one argument.
// Tests install a scripted backend with `Use` (platform/fake/permissions_fake.hpp).
#pragma once

#include <chrono>
#include "platform/backends.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::permissions {

// The microphone authorisation.
enum class Permission { undetermined, granted, denied };

// "undetermined", "granted" or "denied".
std::string_view to_text(Permission p);

// The system's privacy panes.
inline constexpr std::string_view MICROPHONE_SETTINGS =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr std::string_view ACCESSIBILITY_SETTINGS =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
// The Screen & System Audio Recording pane, and its older address.
inline constexpr std::string_view SCREEN_CAPTURE_SETTINGS =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture";
inline constexpr std::string_view SCREEN_CAPTURE_SETTINGS_LEGACY =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// What the machine answers. Any thread may call.
class Backend {
public:
    virtual ~Backend() = default;
    // The microphone authorisation as it stands; never prompts.
    virtual Permission microphone() = 0;
    // Opens a throw-away microphone capture and ends it at once (where the
    // system prompts, this is what prompts); why it could not start.
    virtual std::expected<void, std::string> open_capture() = 0;
    // Whether the process may use the accessibility interface; `prompt`
    // asks the system to prompt the user when it is not.
    virtual bool accessibility_trusted(bool prompt) = 0;
    // Whether screen and system audio may be recorded; never prompts.
    virtual bool screen_capture_allowed() = 0;
    // The same, asking the user where the system can.
    virtual bool request_screen_capture() = 0;
    // Hands a settings address to the system's handler; why it could not be started.
    virtual std::expected<void, std::string> open_settings(std::string_view address) = 0;
};

// This machine's backend.
Backend& system();
// The installed backend (the system's unless a test installed another).
Backend& current();

// Installs a backend for the lifetime of this object.
// Backends by name: "linux", the default, and "fake" where the tests link it.
using Use = Backends<Backend>::Use;

// ---- The operations the program calls.

// The microphone authorisation; no prompt.
Permission microphone();
// Returns at once when granted; otherwise opens and ends a throw-away capture
// (one "[permissions] " line on standard error when it cannot start) and
// returns the authorisation read afterwards. Never fails.
Permission request_microphone();
// Opens the Microphone pane; a failure is ignored.
void open_microphone_settings();

// Whether the process is trusted for accessibility; no prompt.
bool accessibility_trusted();
// The same, prompting where the system can.
bool accessibility_trusted_with_prompt();
// Opens the Accessibility pane; a failure is ignored.
void open_accessibility_settings();

// Screen and system audio recording: the check without a prompt, and the request.
bool screen_capture_preflight();
bool screen_capture_request();

// Opens a settings pane by its address; why the handler could not be started.
std::expected<void, std::string> open_settings(std::string_view address);

// ---- The Linux rules, with the places they look at passed in.
namespace linux_rules {

// What the sound server says about recording.
enum class SoundServer {
    absent,    // nothing answers at its socket (or no socket is known)
    refused,   // it answers but refuses this client
    no_input,  // it answers, with no input source (monitors of outputs do not count)
    input,     // it answers and has an input source
};
// Asks the PulseAudio-compatible server at `socket` (PulseAudio, or
// PipeWire's pulse socket), within `timeout`; it is never started on demand.
SoundServer sound_server_at(const std::optional<std::string>& socket,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// The microphone rule: granted when the sound server has an input source,
// denied when it refuses us; otherwise the ALSA device directory (normally
// /dev/snd) decides: granted when a capture node may be opened, denied when
// capture nodes exist but none may, undetermined when there are none.
Permission microphone_at(const std::filesystem::path& snd_dir, SoundServer server);
// The PulseAudio socket of this session: PULSE_SERVER when it names a
// "unix:" path (or an absolute path), else $XDG_RUNTIME_DIR/pulse/native;
// none when neither applies.
std::optional<std::string> pulse_socket();
// Whether a D-Bus server at `address` accepts a connection (authenticated).
bool dbus_reachable(const std::string& address);
// The AT-SPI bus address: AT_SPI_BUS_ADDRESS, else the answer of
// org.a11y.Bus.GetAddress on the session bus; none when neither is there.
std::optional<std::string> atspi_bus_address();

}  // namespace linux_rules

}  // namespace platform::permissions
