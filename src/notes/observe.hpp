// Reading the meeting application's window while a meeting records: which
// platform is in a call (Zoom, Teams, or Google Meet in a browser), who takes
// part, who is muted and who speaks. A background thread reads the window a
// few times a second and logs every change of the single active speaker
// (notes/observe_log.hpp); the meeting detection asks the same platform
// detection whether a call is under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clk.hpp"
#include "notes/observe_log.hpp"

namespace framework {
class App;
}

namespace notes::observe {

enum class Platform { none, zoom, teams, meet };

// "zoom", "teams", "google_meet", "none".
std::string_view platform_name(Platform p);

// The flags of one participant gathered from a window's labels.
struct Described {
    bool muted = false;
    bool speaking = false;
    bool is_self = false;
    bool operator==(const Described&) const = default;
};

// Class names that find participant tiles in a browser page.
struct Selectors {
    std::vector<std::string> markers;  // a class marking a talking tile
    std::vector<std::string> tiles;    // a class marking a participant tile
    static Selectors for_platform(Platform p);
    bool operator==(const Selectors&) const = default;
};

struct Detected {
    Platform platform = Platform::none;
    int pid = 0;  // the application to read; 0 with none
    bool operator==(const Detected&) const = default;
};

// The meeting-page host of Google Meet that the detection looks for.
inline constexpr std::string_view MEET_HOST = "meet.google.com";

// The variable's value split at ",", pieces trimmed and empty ones dropped;
// the defaults when it is unset or blank.
std::vector<std::string> split_env(const char* variable, std::vector<std::string> defaults);

// A participant's name without spacing runs, role suffixes ("(Host)",
// "(you)"...) and bullets; none when nothing, or only "(...)", is left.
std::optional<std::string> normalise_name(std::string_view text);

// One accessibility label ("Myself video, Ana, muted") as a participant's
// name and flags; none when it is no participant label.
std::optional<std::pair<std::string, Described>> parse_described(std::string_view label);

// The reading of a labelled window (Zoom, Teams): the labels' participants
// merged per name.
Observation from_labels(const std::vector<std::string>& labels);

// Whether `text`, lower-cased, holds a Meet meeting address: the host
// followed by a meeting code's path.
bool is_meet_address(std::string_view text);

// Whether one of the application's window texts (titles, document
// addresses), lower-cased, holds one of `markers` and none of "calendar",
// "chat |" and "settings".
bool native_is_in_call(int pid, const std::vector<std::string>& markers);

// The application in a call: an in-call Zoom or Teams first, else the first
// browser of the running applications when it shows a Meet meeting.
Detected detect_platform();

// One reading of the application's window; none when its accessibility
// element cannot be made.
std::optional<Observation> observe(Platform platform, int pid, const Selectors& selectors);

// What the observer thread and the recording session share.
struct Shared {
    std::mutex log_mutex;
    Log log;
    std::atomic<bool> stop{false};
    std::mutex platform_mutex;
    Platform platform = Platform::none;
};

// The observer's working state across cycles.
class Poller {
public:
    // `audio_bytes`: the microphone session's count of audio bytes fed so
    // far (16 kHz 16-bit mono: 32 bytes a millisecond).
    Poller(std::shared_ptr<Shared> shared, std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes);
    // One cycle: detect when due, read, log. Answers the sleep before the
    // next cycle.
    clk::Duration cycle();
    unsigned idle() const { return idle_; }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes_;
    Platform platform_ = Platform::none;
    int pid_ = 0;
    unsigned idle_ = 0;
    clk::MonoTime last_detection_;
};

// The sleep after a cycle whose reading took `reading`: six times it, at
// least 250 ms while `idle` is 7 or less and at least 1.2 s after that.
clk::Duration poll_sleep(clk::Duration reading, unsigned idle);

// The observer thread's body: cycles until the stop flag is set.
void poll_loop(std::shared_ptr<Shared> shared, std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes);

// The handle the recording session keeps.
class Polling {
public:
    // Starts the observer thread; returns at once.
    static Polling start(framework::App& app, std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes);
    // The platform being watched now.
    Platform platform() const;
    // Stops the thread (not waited for) and takes the log out of the shared
    // slot, leaving an empty one.
    Log finish();

    explicit Polling(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace notes::observe
