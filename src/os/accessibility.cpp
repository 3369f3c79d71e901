#include "os/accessibility.hpp"

#include <algorithm>
#include <array>

#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "platform/workspace.hpp"

namespace accessibility {

namespace {

using platform::ax::as_elements;

constexpr std::array<std::string_view, 11> NEVER_A_NAME = {"you",
                                                           "pin",
                                                           "mute",
                                                           "muted",
                                                           "pinned",
                                                           "unmuted",
                                                           "presenting",
                                                           "camera off",
                                                           "more options",
                                                           "reconnecting",
                                                           "backgrounds and effects"};
constexpr std::array<std::string_view, 3> SELF_MARKS = {"(you)", "your video", "you, "};

bool any_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

// The text of an attribute whose trimmed form is not empty, as read.
std::optional<std::string> label_text(const ElementRef& el, std::string_view name) {
    auto t = cfstring_to_string(copy_attr(el, name));
    if (t && !text_util::trim_white_space(*t).empty()) return t;
    return std::nullopt;
}

}  // namespace

std::optional<Value> copy_attr(const ElementRef& element, std::string_view name) {
    if (!element || name.find('\0') != std::string_view::npos) return std::nullopt;
    auto v = element->attr(name);
    if (!v) return std::nullopt;
    if (const auto* e = std::get_if<ElementRef>(&*v); e && !*e) return std::nullopt;
    return v;
}

std::optional<std::string> cfstring_to_string(const std::optional<Value>& value) {
    auto s = platform::ax::as_text(value);
    if (!s || s->empty()) return std::nullopt;
    if (auto nul = s->find('\0'); nul != std::string::npos) s->resize(nul);
    if (!text_util::valid_utf8(*s)) return std::nullopt;
    return s;
}

std::string ns_string(const std::optional<std::string>& text) {
    if (!text) return "";
    return text_util::lossy_utf8(*text);
}

std::vector<std::string> ax_classes(const ElementRef& element) {
    std::vector<std::string> out;
    auto v = copy_attr(element, "AXDOMClassList");
    if (!v) return out;
    if (const auto* list = std::get_if<std::vector<std::string>>(&*v))
        for (const auto& c : *list)
            if (auto s = cfstring_to_string(Value{c})) out.push_back(*s);
    return out;
}

void ax_enable_manual(const ElementRef& app_element) {
    if (app_element) (void)app_element->set_attr("AXManualAccessibility", true);
}

std::vector<std::string> ax_window_titles(const ElementRef& app_element) {
    std::vector<std::string> out;
    auto windows = as_elements(copy_attr(app_element, "AXWindows"));
    if (!windows) return out;
    for (const auto& w : *windows) {
        if (!w) continue;
        if (auto t = cfstring_to_string(copy_attr(w, "AXTitle"))) out.push_back(*t);
        if (auto d = cfstring_to_string(copy_attr(w, "AXDocument"))) out.push_back(*d);
    }
    return out;
}

void collect_labels(const ElementRef& element, int depth, int& counter, std::vector<std::string>& labels,
                    std::size_t cap) {
    if (depth > MAX_DEPTH || counter > MAX_NODES || labels.size() >= cap) return;
    ++counter;
    for (std::string_view name : {"AXTitle", "AXDescription"})
        if (auto t = label_text(element, name)) labels.push_back(*t);
    if (auto children = as_elements(copy_attr(element, "AXChildren")))
        for (const auto& c : *children)
            if (c) collect_labels(c, depth + 1, counter, labels, cap);
}

std::vector<std::string> ax_collect_labels(const ElementRef& app_element, std::size_t cap) {
    std::vector<std::string> labels;
    auto windows = as_elements(copy_attr(app_element, "AXWindows"));
    if (!windows) return labels;
    for (const auto& w : *windows) {
        if (!w) continue;
        int counter = 0;  // each window counts its own nodes
        collect_labels(w, 0, counter, labels, cap);
    }
    return labels;
}

std::optional<std::string> subtree_static_text(const ElementRef& element, int depth, int& counter) {
    if (depth > NAME_DEPTH || counter > MAX_NODES) return std::nullopt;
    if (cfstring_to_string(copy_attr(element, "AXRole")) == std::optional<std::string>("AXStaticText")) {
        if (auto v = cfstring_to_string(copy_attr(element, "AXValue"))) {
            const std::string trimmed(text_util::trim_white_space(*v));
            const std::string lower = unicode::to_lower(trimmed);
            if (!trimmed.empty() && std::find(NEVER_A_NAME.begin(), NEVER_A_NAME.end(), lower) == NEVER_A_NAME.end())
                return trimmed;
        }
    }
    if (auto children = as_elements(copy_attr(element, "AXChildren")))
        for (const auto& c : *children) {
            ++counter;
            if (!c) continue;
            if (auto found = subtree_static_text(c, depth + 1, counter)) return found;
        }
    return std::nullopt;
}

bool subtree_has_class(const ElementRef& element, const std::vector<std::string>& classes, int depth, int& counter) {
    if (depth > MARKER_DEPTH || counter > MAX_NODES) return false;
    auto children = as_elements(copy_attr(element, "AXChildren"));
    if (!children) return false;
    for (const auto& c : *children) {
        ++counter;
        if (!c) continue;
        if (any_equal(ax_classes(c), classes)) return true;
        if (subtree_has_class(c, classes, depth + 1, counter)) return true;
    }
    return false;
}

void walk(const ElementRef& element, const std::vector<std::string>& markers, const std::vector<std::string>& tiles,
          int depth, int& counter, std::vector<Tile>& found, bool& saw_tile) {
    if (depth > MAX_DEPTH || counter > MAX_NODES) return;
    ++counter;
    const auto classes = ax_classes(element);
    if (!classes.empty()) {
        const bool is_tile = any_equal(classes, tiles);
        const bool is_marker = any_equal(classes, markers);
        if (is_tile) saw_tile = true;
        if (is_tile || is_marker) {
            auto name = subtree_static_text(element, 0, counter);
            const bool speaking = is_marker || subtree_has_class(element, markers, 0, counter);
            std::optional<std::string> label;
            for (std::string_view attr : {"AXTitle", "AXDescription", "AXValue"})
                if ((label = label_text(element, attr))) break;
            bool is_self = false;
            if (label) {
                const std::string lower = unicode::to_lower(*label);
                for (auto mark : SELF_MARKS)
                    if (lower.find(mark) != std::string::npos) is_self = true;
            }
            if (name) found.push_back(Tile{std::move(*name), speaking, is_self});
            if (is_tile) return;  // a tile's children are not walked
        }
    }
    if (auto children = as_elements(copy_attr(element, "AXChildren")))
        for (const auto& c : *children)
            if (c) walk(c, markers, tiles, depth + 1, counter, found, saw_tile);
}

TileScan ax_collect_tiles(const ElementRef& app_element, const std::vector<std::string>& markers,
                          const std::vector<std::string>& tiles) {
    TileScan scan;
    auto windows = as_elements(copy_attr(app_element, "AXWindows"));
    if (!windows) return scan;
    int counter = 0;  // one count for every window of the scan
    for (const auto& w : *windows)
        if (w) walk(w, markers, tiles, 0, counter, scan.tiles, scan.saw_tile);
    for (const auto& t : scan.tiles)
        if (t.is_self) {
            scan.self_name = t.name;
            break;
        }
    return scan;
}

std::optional<double> frontmost_window_bottom_gap() {
    auto& ax = platform::ax::current();
    if (!ax.trusted(false)) return std::nullopt;
    const auto front = ax.frontmost();
    if (!front || !front->pid) return std::nullopt;
    const auto screen = platform::workspace::primary_screen();
    if (!screen) return std::nullopt;
    const auto app = ax.application(*front->pid);
    const auto window = platform::ax::as_element(copy_attr(app, "AXFocusedWindow"));
    if (!window) return std::nullopt;
    const auto pos = platform::ax::as_point(copy_attr(window, "AXPosition"));
    const auto size = platform::ax::as_size(copy_attr(window, "AXSize"));
    if (!pos || !size || size->height <= 0) return std::nullopt;
    const double gap = static_cast<double>(screen->frame.height) - (pos->y + size->height);
    return std::max(gap, 0.0);
}

}  // namespace accessibility
