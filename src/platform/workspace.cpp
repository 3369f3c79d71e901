#include "platform/workspace.hpp"

#include <atomic>

namespace platform::workspace {

Workspace& current() {
    static const bool registered = (Backends<Workspace>::add("linux", system, true), true);
    (void)registered;
    return Backends<Workspace>::current();
}

std::optional<Screen> primary_screen() {
    auto all = current().screens();
    if (!all || all->empty()) return std::nullopt;
    for (const auto& s : *all)
        if (s.primary) return s;
    return all->front();
}

}  // namespace platform::workspace
