#include "app/meeting_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "framework/app.hpp"
#include "notes/detect.hpp"
#include "notes/meeting.hpp"

namespace commands {
namespace {

// Stores a switch into one flag of the detection state; before the set-up
// hook has registered the state there is nothing to switch.
Handler store_flag(const char* key, std::shared_ptr<std::atomic<bool>> meeting::MicDetectState::*flag) {
    return [key, flag](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(value, args.boolean(key));
        if (auto state = app.try_state<meeting::MicDetectState>())
            ((*state).*flag)->store(value, std::memory_order_release);
        return Json(nullptr);
    };
}

}  // namespace

void register_meeting_commands() {
    register_command({"meeting_set_detection", store_flag("enabled", &meeting::MicDetectState::enabled)});
    register_command({"meeting_set_paused", store_flag("paused", &meeting::MicDetectState::paused)});
    register_command({"meeting_current", [](framework::App& app, const Args&) -> Result<Reply> {
                          auto state = app.try_state<meeting::MicDetectState>();
                          if (!state) return Json(nullptr);
                          std::lock_guard lock(state->current->mutex);
                          if (!state->current->info) return Json(nullptr);
                          return meeting::to_json(*state->current->info);
                      }});
    register_command({"meeting_pill_close", [](framework::App& app, const Args&) -> Result<Reply> {
                          meeting::set_detect_pill(app, false);
                          return Json(nullptr);
                      }});
    register_command({"meeting_open_notetaker", [](framework::App& app, const Args&) -> Result<Reply> {
                          meeting::open_notetaker(app);
                          return Json(nullptr);
                      }});
    register_command({"set_overlay_hit_bounds", [](framework::App&, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(x, args.number("x"));
                          CORVOLIN_TRY(y, args.number("y"));
                          CORVOLIN_TRY(width, args.number("width"));
                          CORVOLIN_TRY(height, args.number("height"));
                          meeting::set_hit_bounds(meeting::HitRect{x, y, width, height});
                          return Json(nullptr);
                      }});
    register_command({"clear_overlay_hit_bounds", [](framework::App&, const Args&) -> Result<Reply> {
                          meeting::set_hit_bounds(std::nullopt);
                          return Json(nullptr);
                      }});
}

}  // namespace commands
