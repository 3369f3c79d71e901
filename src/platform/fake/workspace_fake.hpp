// A workspace that tests script: screens, pointer and frontmost window are
// whatever the test set last; each can also be made unreadable.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/workspace.hpp"

namespace platform::workspace {

class FakeWorkspace final : public Workspace {
public:
    // One primary 1440 x 900 screen at scale 1 with a work area that leaves
    // 25 pixels at the top (a menu bar), the pointer at 0,0, no frontmost window.
    FakeWorkspace();

    std::optional<std::vector<Screen>> screens() override;
    std::optional<Point> cursor_position() override;
    std::optional<Rect> frontmost_window_frame() override;

    // none: the reading fails.
    void set_screens(std::optional<std::vector<Screen>> screens);
    void set_cursor(std::optional<Point> at);
    void set_frontmost(std::optional<Rect> frame);
    // How often screens() was asked.
    int screen_reads() const;

    static Screen screen(int x, int y, int width, int height, double scale = 1.0, bool primary = true);

private:
    mutable std::mutex mu_;
    std::optional<std::vector<Screen>> screens_;
    std::optional<Point> cursor_;
    std::optional<Rect> frontmost_;
    int screen_reads_ = 0;
};

}  // namespace platform::workspace
