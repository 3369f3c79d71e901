// The window of the GTK backend, as far as code outside the backend needs it.
// Kept free of GTK headers: callers reach it with
// `dynamic_cast<framework::gtk::GtkWebWindow*>(&window)`.
#pragma once

#include <vector>

#include "framework/app.hpp"

namespace framework::gtk {

using InputRect = framework::InputRect;

class GtkWebWindow : public Window {
public:
    // Limits where the window takes pointer input to `rects` (the rest lets
    // clicks through to what lies below); an empty list lets every click
    // through. Replaces what set_ignore_cursor_events set, and the other way
    // round: the last of the two calls decides. Main thread only.
    void set_input_region(const std::vector<InputRect>& rects) override = 0;
};

}  // namespace framework::gtk
