#include "platform/workspace.hpp"

#include <atomic>

namespace platform::workspace {

namespace {
std::atomic<Workspace*> installed{nullptr};
}  // namespace

Workspace& current() {
    Workspace* w = installed.load(std::memory_order_acquire);
    return w ? *w : system();
}

std::optional<Screen> primary_screen() {
    auto all = current().screens();
    if (!all || all->empty()) return std::nullopt;
    for (const auto& s : *all)
        if (s.primary) return s;
    return all->front();
}

Use::Use(Workspace& w) : previous_(installed.exchange(&w, std::memory_order_acq_rel)) {}
Use::~Use() { installed.store(previous_, std::memory_order_release); }

namespace {
// The default pointer reader: asks its workspace.
class AskingReader final : public PointerReader {
public:
    explicit AskingReader(Workspace& w) : w_(w) {}
    std::optional<Point> read() override { return w_.cursor_position(); }

private:
    Workspace& w_;
};
}  // namespace

std::unique_ptr<PointerReader> Workspace::pointer_reader() { return std::make_unique<AskingReader>(*this); }

}  // namespace platform::workspace
