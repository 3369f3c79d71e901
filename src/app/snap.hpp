// Where a dragged pill lands: the nearest screen edge and the position along
// it, and whether that differs enough from the stored choice to be saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace snap {

struct Choice {
    std::string edge;  // "bottom", "left" or "right"
    double offset = 0;
    bool operator==(const Choice&) const = default;
};
// The nearest edge for a pill whose top-left corner is at (left, top) logical
// points relative to a W x H point screen, pill height h.
Choice decide(double W, double H, double h, double left, double top);
// Whether a choice differs enough from the stored edge and offset to be saved.
bool differs(const Choice& choice, std::string_view stored_edge, double stored_offset);
}  // namespace snap
