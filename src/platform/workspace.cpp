#include "platform/workspace.hpp"

#include <atomic>

namespace platform::workspace {

Workspace& current() {
    [[maybe_unused]] static const bool registered = Backends<Workspace>::registered("linux", system, true);
    return Backends<Workspace>::current();
}

std::optional<Screen> primary_screen() {
    auto all = current().screens();
    if (!all || all->empty()) return std::nullopt;
    for (const auto& s : *all)
        if (s.primary) return s;
    return all->front();
}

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
