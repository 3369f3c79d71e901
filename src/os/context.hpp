// Where the user is about to write: the focused application and its window.
#pragma once

#include <optional>
#include <string>

namespace context {

// A window's position and size in points, origin at the top-left corner of
// the primary screen, y growing downward.
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
};

// The focused application. The empty value (no frame, four empty texts) is
// where every capture starts and what it keeps without a frontmost
// application. `frame` is present only with a positive width and height;
// `tab_url` is empty or begins with "http".
struct AppContext {
    std::optional<Frame> frame;
    std::string bundle_id;
    std::string app_name;
    std::string window_title;
    std::string tab_url;

    // The application's name for people: "unknown app" when there is none.
    std::string describe() const { return app_name.empty() ? "unknown app" : app_name; }
    AppContext clone() const { return *this; }
    bool operator==(const AppContext&) const = default;
};

}  // namespace context
