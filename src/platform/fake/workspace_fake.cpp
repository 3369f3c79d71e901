#include "platform/fake/workspace_fake.hpp"

namespace platform::workspace {

namespace {
// Selectable by name ("fake") wherever the tests link the fakes in.
[[maybe_unused]] const bool registered = Backends<Workspace>::registered("fake", []() -> Workspace& {
    static FakeWorkspace fake;
    return fake;
});
}  // namespace


FakeWorkspace::FakeWorkspace() {
    Screen s = screen(0, 0, 1440, 900);
    s.work_area = Rect{0, 25, 1440, 875};
    screens_ = std::vector<Screen>{s};
    cursor_ = Point{0, 0};
}

Screen FakeWorkspace::screen(int x, int y, int width, int height, double scale, bool primary) {
    Screen s;
    s.name = "fake";
    s.frame = {x, y, width, height};
    s.scale = scale;
    s.primary = primary;
    return s;
}

std::optional<std::vector<Screen>> FakeWorkspace::screens() {
    std::lock_guard lock(mu_);
    ++screen_reads_;
    return screens_;
}
std::optional<Point> FakeWorkspace::cursor_position() {
    std::lock_guard lock(mu_);
    return cursor_;
}
std::optional<Rect> FakeWorkspace::frontmost_window_frame() {
    std::lock_guard lock(mu_);
    return frontmost_;
}
void FakeWorkspace::set_screens(std::optional<std::vector<Screen>> screens) {
    std::lock_guard lock(mu_);
    screens_ = std::move(screens);
}
void FakeWorkspace::set_cursor(std::optional<Point> at) {
    std::lock_guard lock(mu_);
    cursor_ = at;
}
void FakeWorkspace::set_frontmost(std::optional<Rect> frame) {
    std::lock_guard lock(mu_);
    frontmost_ = frame;
}
int FakeWorkspace::screen_reads() const {
    std::lock_guard lock(mu_);
    return screen_reads_;
}

}  // namespace platform::workspace
