// The focused-context records: the naming rule and independent copies.
#include <gtest/gtest.h>

#include <string>

#include "os/caret.hpp"
#include "os/context.hpp"

namespace context_records_test {

TEST(ContextRecordsTest, DescribeNamesTheApplicationOrSaysUnknown) {
    EXPECT_EQ(context::AppContext{}.describe(), "unknown app");
    context::AppContext ctx{context::Frame{0, 0, 800, 600}, "com.example.mail", "", "Inbox", ""};
    EXPECT_EQ(ctx.describe(), "unknown app");
    ctx.app_name = "Mail";
    EXPECT_EQ(ctx.describe(), "Mail");
    EXPECT_EQ(ctx.clone(), ctx);
}

TEST(ContextRecordsTest, ACaretCopyHoldsTheWholeSelectionAndStandsAlone) {
    caret::Caret original{"AXTextArea", "before", std::string(20000, 'x'), "after", true};
    caret::Caret copy = original.clone();
    EXPECT_EQ(copy.selected.size(), 20000u);
    EXPECT_EQ(copy, original);
    copy.selected.clear();
    copy.role = "?";
    EXPECT_EQ(original.selected, std::string(20000, 'x'));
    EXPECT_EQ(original.role, "AXTextArea");
}

}  // namespace context_records_test
