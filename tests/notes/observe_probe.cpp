// Reads the meeting window once, as the observer does, and prints what it
// found as one JSON line: {"platform", "pid", "speaking", "muted",
// "participants", "self"}. With "--window <pid>" it prints what the
// accessibility bus gives of that application instead: its window texts
// (titles, document addresses) and the Meet tiles found with the class
// variables in force, for checking a browser by hand. A program of its own:
// without GTK's accessibility bridge it calls libatspi itself, where the
// test program (which links GTK) reads through the reader program.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "notes/observe.hpp"
#include "os/accessibility.hpp"
#include "platform/ax.hpp"
#include "observe_reading.hpp"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--window") {
        const int pid = std::atoi(argv[2]);
        const auto app = platform::ax::current().application(pid);
        nlohmann::json out{{"element", app != nullptr}};
        if (app) {
            out["texts"] = accessibility::ax_window_titles(app);
            const auto sel = notes::observe::Selectors::for_platform(notes::observe::Platform::meet);
            accessibility::ax_enable_manual(app);
            const auto scan = accessibility::ax_collect_tiles(app, sel.markers, sel.tiles);
            for (const auto& t : scan.tiles)
                out["tiles"].push_back({{"name", t.name}, {"speaking", t.speaking}, {"self", t.is_self}});
            out["saw_tile"] = scan.saw_tile;
        }
        std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    const nlohmann::json out = observe_reading::read_meeting_window();
    std::puts(out.dump().c_str());
    return 0;
}
