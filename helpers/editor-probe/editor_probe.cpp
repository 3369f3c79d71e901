#include "editor_probe.hpp"

#include <string_view>

#include "base/unicode.hpp"

namespace editor_probe {

namespace {

using namespace platform::ax;

struct Walk {
    std::string collected;
    std::size_t chars = 0;  // grapheme clusters in `collected`
    int visited = 0;
    int text_areas = 0;

    void walk(const ElementRef& el, int depth) {
        if (chars >= MAX_CHARS) return;
        if (visited >= MAX_NODES || depth > MAX_DEPTH) return;
        ++visited;
        const auto role = as_text(el->attr("AXRole"));
        if (role && (*role == "AXTextArea" || *role == "AXTextField" || *role == "AXStaticText")) {
            if (const auto value = as_text(el->attr("AXValue"))) {
                const std::size_t n = unicode::grapheme_count(*value);
                if (n > SHORT_TEXT) {
                    ++text_areas;
                    collected += *value;
                    collected += "\n\n";
                    // A line feed always ends a cluster, so the counts add up.
                    chars += n + 2;
                }
            }
        }
        if (const auto children = as_elements(el->attr("AXChildren")))
            for (const auto& child : *children)
                if (child) walk(child, depth + 1);
    }
};

}  // namespace

Output run(Ax& ax) {
    Output o;
    if (!ax.trusted(true)) {
        o.err = "editor-probe: NOT trusted for Accessibility \u2014 grant it in System Settings\n";
        return o;
    }
    Walk w;
    std::string app_name = "?";
    const ElementRef sys = ax.system_wide();
    const ElementRef app = sys ? as_element(sys->attr("AXFocusedApplication")) : nullptr;
    if (!app) {
        o.err += "editor-probe: no focused application\n";
    } else {
        if (auto title = as_text(app->attr("AXTitle"))) app_name = *title;
        ElementRef window = as_element(app->attr("AXFocusedWindow"));
        if (!window) {
            const auto windows = as_elements(app->attr("AXWindows"));
            if (windows && !windows->empty()) window = windows->front();
        }
        if (window) w.walk(window, 0);
    }
    o.err += "editor-probe: trusted=true app=" + app_name + " nodes=" + std::to_string(w.visited) +
             " textAreas=" + std::to_string(w.text_areas) + " chars=" + std::to_string(w.chars) + "\n";
    if (w.chars <= MAX_CHARS) {
        o.out = std::move(w.collected);
    } else {
        const auto starts = unicode::grapheme_starts(w.collected);
        o.out = w.collected.substr(0, starts[MAX_CHARS]);
    }
    return o;
}

}  // namespace editor_probe
