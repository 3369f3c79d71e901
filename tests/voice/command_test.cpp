#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voice/command.hpp"

namespace command_test {

using command::CommandKind;

TEST(CommandMode, InstructionOrReplacement) {
    const std::string para(300, 'x');
    const std::string short_sel(20, 'x');
    struct Case {
        std::string words;
        std::string selection;
        CommandKind kind;
    };
    const std::vector<Case> cases = {
        {"make this formal", "", CommandKind::Replacement},
        {"make this formal", "   \n", CommandKind::Replacement},
        {"make this more formal", para, CommandKind::Instruction},
        {"could you please rewrite it", para, CommandKind::Instruction},
        {"okay so fix the grammar", para, CommandKind::Instruction},
        {"I think we should change the launch date to Friday", short_sel, CommandKind::Replacement},
        {"I think we should change the launch date to Friday", para, CommandKind::Instruction},
        {"shorter and more casual please", para, CommandKind::Replacement},
        {"the tone should be friendlier", para, CommandKind::Replacement},
        {"the tone should be friendly", para, CommandKind::Instruction},
        {"turn it into bullet points", para, CommandKind::Instruction},
        {"bullet-point this", para, CommandKind::Instruction},
        {"?!...", para, CommandKind::Replacement},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command::classify(c.words, c.selection), c.kind) << c.words << " over " << c.selection.size();
    EXPECT_EQ(command::debug_name(CommandKind::Instruction), "Instruction");
}

TEST(CommandMode, PromptsAndMessages) {
    EXPECT_EQ(command::system_prompt(false).size(), 320u);
    EXPECT_EQ(command::system_prompt(true).size(), 967u);
    EXPECT_EQ(command::instruction_system_prompt().size(), 829u);
    const std::string rewrite = command::system_prompt(true);
    EXPECT_EQ(std::count(rewrite.begin(), rewrite.end(), '\n'), 6);
    EXPECT_FALSE(command::instruction_system_prompt().ends_with("\n"));

    EXPECT_EQ(command::compose_user("Hello everyone", "Hi team"),
              "SELECTED TEXT (to be replaced):\nHi team\n\nDICTATION (the new content to put in its place):\n"
              "Hello everyone");
    EXPECT_EQ(command::compose_user("Hello everyone", ""), "DICTATION:\nHello everyone");
    EXPECT_EQ(command::compose_instruction_user("make it shorter", "Hi team"),
              "SELECTED TEXT (edit this):\nHi team\n\nINSTRUCTION (how to change it \u2014 do NOT echo these "
              "words):\nmake it shorter");
}

}  // namespace command_test
