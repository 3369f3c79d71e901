// Devices and a meeting window for the recording tests, on the fake layers.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backends.hpp"
#include "platform/fake/apps_fake.hpp"
#include "platform/fake/ax_fake.hpp"

namespace recording_fixtures {

// A microphone of digital zeros and the default output's monitor as given
// (`monitor`: a `"monitor": {...}` member, or any other member for none).
inline std::string with_monitor(const std::string& monitor) {
    return R"({"default": "Mic", "devices": [{"name": "Mic", "rate": 16000, "source": "zeros",
        "block_frames": 160}], )" +
           monitor + "}";
}
// The far end: a 48 kHz sine in 10 ms blocks.
inline const char* const SINE_MONITOR =
    R"("monitor": {"name": "Speakers.monitor", "rate": 48000, "block_frames": 480,
        "source": {"sine": {"hz": 300, "amplitude": 0.3}}})";

inline bool any_sound(const std::string& audio) {
    return std::any_of(audio.begin(), audio.end(), [](char c) { return c != 0; });
}

// A Zoom call on the fake accessibility layer: Ana speaks, Ben is the user,
// Carla listens.
struct ZoomDesktop {
    ZoomDesktop()
        : ax(std::move(*platform::ax::FakeAx::from_json(std::string_view(R"({"applications": {"10": {"AXWindows": [
              {"AXRole": "AXWindow", "AXTitle": "Zoom Meeting", "AXChildren": [
                {"AXRole": "AXButton", "AXDescription": "Ana, unmuted, speaking"},
                {"AXRole": "AXButton", "AXDescription": "Myself video, Ben, muted"},
                {"AXRole": "AXButton", "AXDescription": "Carla, muted"}]}]}}})")))),
          use_ax(*ax),
          use_apps(apps) {
        apps.set({{10, "us.zoom.xos"}});
    }
    std::unique_ptr<platform::ax::FakeAx> ax;
    platform::Backends<platform::ax::Ax>::Use use_ax;
    platform::apps::FakeRunningApps apps;
    platform::apps::Use use_apps;
};

}  // namespace recording_fixtures
