// Bounded readings of other applications' elements: one attribute, texts,
// web class names, window titles, labels and meeting participant tiles, and
// the frontmost window's distance from the bottom of the screen. Every
// operation degrades to an empty answer; none fails or logs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.hpp"

namespace accessibility {

using platform::ax::ElementRef;
using platform::ax::Value;

struct Tile {
    std::string name;       // the first meaningful static text inside the tile
    bool speaking = false;  // the tile or a descendant carries a marker class
    bool is_self = false;   // the tile's label says it is the user
    bool operator==(const Tile&) const = default;
};

struct TileScan {
    std::vector<Tile> tiles;
    std::optional<std::string> self_name;
    bool saw_tile = false;
};

// Limits of the walks (the window is at depth 0).
inline constexpr int MAX_DEPTH = 24;
inline constexpr int MAX_NODES = 6000;
inline constexpr int NAME_DEPTH = 12;
inline constexpr int MARKER_DEPTH = 4;

// The attribute's value; none for no element, a name holding NUL, a failed
// read or an empty value.
std::optional<Value> copy_attr(const ElementRef& element, std::string_view name);
// The text of a value: none unless it is a non-empty text; cut at the first
// NUL; none when that is not UTF-8.
std::optional<std::string> cfstring_to_string(const std::optional<Value>& value);
// A text as UTF-8, ill-formed sequences replaced by U+FFFD; "" for none.
std::string ns_string(const std::optional<std::string>& text);

std::vector<std::string> ax_classes(const ElementRef& element);
void ax_enable_manual(const ElementRef& app_element);
std::vector<std::string> ax_window_titles(const ElementRef& app_element);
std::vector<std::string> ax_collect_labels(const ElementRef& app_element, std::size_t cap);
void collect_labels(const ElementRef& element, int depth, int& counter, std::vector<std::string>& labels,
                    std::size_t cap);
TileScan ax_collect_tiles(const ElementRef& app_element, const std::vector<std::string>& markers,
                          const std::vector<std::string>& tiles);
void walk(const ElementRef& element, const std::vector<std::string>& markers, const std::vector<std::string>& tiles,
          int depth, int& counter, std::vector<Tile>& found, bool& saw_tile);
std::optional<std::string> subtree_static_text(const ElementRef& element, int depth, int& counter);
bool subtree_has_class(const ElementRef& element, const std::vector<std::string>& classes, int depth, int& counter);

// The main screen's height minus the bottom edge of the frontmost
// application's focused window, raised to 0; none without trust, a
// frontmost application, a screen or a readable window of positive height.
std::optional<double> frontmost_window_bottom_gap();

}  // namespace accessibility
