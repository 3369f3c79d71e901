#include "app/snap.hpp"

#include <algorithm>
#include <cmath>

#include "app/pill.hpp"

namespace snap {

namespace {

constexpr double kHalfWidth = pill::PILL_WIDTH / 2;
constexpr double kBottomBias = 120;
constexpr double kSmallestChange = 0.01;

double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

}  // namespace

Choice decide(double W, double H, double h, double left, double top) {
    const double cx = left + kHalfWidth;
    const double cy = top + h * 0.5;
    const double d_left = cx;
    const double d_right = std::max(W - cx, 0.0);
    const double d_bottom = std::max(H - cy, 0.0) - kBottomBias;
    if (d_bottom <= d_left && d_bottom <= d_right) return {"bottom", clamp01(cx / W)};
    if (d_left <= d_right) return {"left", clamp01(cy / H)};
    return {"right", clamp01(cy / H)};
}

bool differs(const Choice& choice, std::string_view stored_edge, double stored_offset) {
    return !(stored_edge == choice.edge && std::fabs(stored_offset - choice.offset) < kSmallestChange);
}

}  // namespace snap
