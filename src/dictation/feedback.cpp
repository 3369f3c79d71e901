// Placeholder bodies until feedback is built.
#include "dictation/feedback.hpp"

std::expected<void, std::string> record_feedback(framework::App&, std::string_view, std::string_view) { return {}; }

std::expected<void, std::string> record_feedback_in(const std::filesystem::path&, std::string_view, std::string_view) {
    return {};
}
