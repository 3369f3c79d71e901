// Command and edit mode: whether words spoken over a selection are an
// instruction about it or new text for its place, and the prompts of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace command {

enum class CommandKind : std::uint8_t { Instruction, Replacement };
std::string_view debug_name(CommandKind kind);  // "Instruction" or "Replacement"

CommandKind classify(std::string_view transcript, std::string_view selection);

// The inline rewrite prompt with a selection, the inline dictation prompt without.
std::string system_prompt(bool has_selection);
// The inline editor prompt.
std::string instruction_system_prompt();
std::string compose_user(std::string_view dictation, std::string_view selection);
std::string compose_instruction_user(std::string_view instruction, std::string_view selection);

}  // namespace command
