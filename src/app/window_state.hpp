// The main window's frame, remembered across runs in `window.json`, and
// bringing the main window to the front.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.hpp"

namespace framework {
class App;
}

namespace window_state {

// The main window's outer frame in physical pixels.
struct Geometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Geometry&) const = default;
};

// Frames smaller than this on either side are neither saved nor restored.
inline constexpr std::uint32_t MIN_SIDE = 320;
// How far a frame may stick out of a monitor, in physical pixels.
inline constexpr std::int32_t TOLERANCE = 80;
// Throttled saves are more than this many milliseconds apart.
inline constexpr std::uint64_t SPACING_MS = 399;

// Time of the last throttled save, milliseconds since the Unix epoch.
struct LastSave {
    std::mutex mutex;
    std::uint64_t ms = 0;
};
inline LastSave LAST_SAVE_MS;

// The compact file form: {"x":…,"y":…,"width":…,"height":…}.
std::string to_json_text(const Geometry& g);
// Keys in any order, other keys ignored, a missing key an error ("missing
// field `width`"); an array of four numbers x, y, width, height is read too.
std::expected<Geometry, std::string> parse(std::string_view text);

// Whether the frame still fits one of the monitors (frames in physical pixels).
bool on_screen(const Geometry& g, const std::vector<platform::workspace::Rect>& monitors);

// The leading-edge throttle: true (and `last` = now) when more than 399 ms
// passed since `last`.
bool throttle_admits(std::uint64_t& last, std::uint64_t now);

// "{app data dir}/window.json", the directory created when missing.
std::expected<std::filesystem::path, std::string> path(framework::App& app);

// Main thread. Puts the saved frame back when it still fits a screen.
void restore(framework::App& app);
// Main thread. Saves at most every 400 ms.
void save(framework::App& app);
// Main thread. Saves the frame now (not while minimised, in full screen or too small).
void save_now(framework::App& app);

}  // namespace window_state
