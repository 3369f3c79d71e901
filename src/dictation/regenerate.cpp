// Placeholder bodies until regenerate and spoken control are built.
#include "dictation/regenerate.hpp"

std::expected<std::string, std::string> run_regenerate(framework::App&) { return std::string(); }

std::expected<void, std::string> repolish_history(framework::App&, std::string_view) {
    return std::unexpected(std::string("re-polish failed"));
}

std::optional<std::expected<std::string, std::string>> route_intent(framework::App&, voice::Intent, std::string_view,
                                                                    float) {
    return std::nullopt;
}
