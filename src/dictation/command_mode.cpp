// Placeholder body until command mode is built.
#include "dictation/command_mode.hpp"

std::expected<std::string, std::string> run_command(framework::App&, std::span<const float>, bool) {
    return std::string();
}
