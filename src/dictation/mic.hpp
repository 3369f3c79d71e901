// The input-device watcher: notices newly connected input devices (through
// the device layer's listener, and in a check after every take) and offers
// them to the user with "mic:available"; the user's answer is kept in the
// settings' `audio` part. Also the bodies of the front end's device commands.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
}
namespace settings {
struct Settings;
}

namespace mic {

// One entry of a device list: {"name", "is_default"} in this order.
struct InputDevice {
    std::string name;
    bool is_default = false;
    bool operator==(const InputDevice&) const = default;
};

// Payload of "mic:available": {"name", "current", "devices"} in this order;
// `current` is null when none is known.
struct MicAvailable {
    std::string name;
    std::optional<std::string> current;
    std::vector<InputDevice> devices;
};

nlohmann::ordered_json to_json(const InputDevice& device);
nlohmann::ordered_json to_json(const MicAvailable& available);
nlohmann::ordered_json to_json(const std::vector<InputDevice>& devices);

// Process-wide watcher state, each behind its own lock.
struct KnownInputs {
    std::mutex mutex;
    std::optional<std::vector<std::string>> names;  // the inputs seen at the last check
};
struct LastEffective {
    std::mutex mutex;
    std::optional<std::string> name;  // the device in effect at the last check
};
extern KnownInputs KNOWN_INPUTS;
extern LastEffective LAST_EFFECTIVE;
// A post-take check is pending or running.
extern std::atomic<bool> CHECKING;

namespace watch {
// Set by the device-list listener, cleared by the watcher thread.
extern std::atomic<bool> CHANGED;
// The listener: only notes the change.
void on_devices_changed();
}  // namespace watch

// The input devices by name (unreadable names left out), in the layer's order.
std::expected<std::vector<std::string>, std::string> input_names();

// The device in effect for an `input_device` setting: the trimmed preference
// when it is among `names`, else the system default's name; none without one.
std::optional<std::string> effective_from(std::string_view preferred, const std::vector<std::string>& names);
// LAST_EFFECTIVE = effective_from(the settings' input_device, names).
void remember_effective(const settings::Settings& settings, const std::vector<std::string>& names);

// Records the baseline and starts the listener and its watcher thread.
// Called once by the set-up hook.
void start_watching(framework::App& app);
// Schedules one check 400 ms from now, unless one is pending. Returns at once.
void check_after_dictation(framework::App& app);
// One check for new input devices.
void tick(framework::App& app);

// The device list, the default marked. Empty when it cannot be read.
std::vector<InputDevice> list_input_devices();
// The user takes `name` ("" for the system default).
std::expected<void, std::string> set_input_device(framework::App& app, std::string_view name);
// The user declines `declined` and stays with `keep` (pinned unless empty).
std::expected<void, std::string> keep_input_device(framework::App& app, std::string_view declined,
                                                   std::string_view keep);

}  // namespace mic
