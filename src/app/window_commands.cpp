#include "app/window_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/index.hpp"
#include "app/startup.hpp"
#include "app/overlay.hpp"
#include "app/snap.hpp"

namespace commands {

void register_window_commands() {
    using commands::Args;
    using commands::Reply;
    using commands::Result;

    commands::register_command({"show_main", [](framework::App& app, const Args&) -> Result<Reply> {
                                    show_main_window(app);
                                    return commands::Json(nullptr);
                                }});
    commands::register_command({"expand_pill", [](framework::App& app, const Args& args) -> Result<Reply> {
                                    CORVOLIN_TRY(expanded, args.boolean("expanded"));
                                    place_pill(app, expanded ? PILL_EXPANDED_HEIGHT : PILL_COLLAPSED_HEIGHT);
                                    return commands::Json(nullptr);
                                }});
    commands::register_command({"set_pill_hit_areas", [](framework::App& app, const Args& args) -> Result<Reply> {
                                    CORVOLIN_TRY(rects,
                                                 args.record<std::vector<overlay::Rect>>("rects", overlay::read_rects));
                                    overlay::set_pill_hit_areas(app, std::move(rects));
                                    return commands::Json(nullptr);
                                }});
}

}  // namespace commands
