// Trigger expansion and the bare-trigger test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vocab/snippets.hpp"

namespace snippets_expand_test {

using snippets::SnippetEntry;

SnippetEntry snip(std::string trigger, std::string expansion, bool deleted = false) {
    SnippetEntry e;
    e.id = trigger;
    e.trigger = std::move(trigger);
    e.expansion = std::move(expansion);
    e.deleted = deleted;
    return e;
}

TEST(SnippetExpand, Table) {
    const std::vector<SnippetEntry> brb = {snip("brb", "be right back")};
    struct Case {
        std::vector<SnippetEntry> rows;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {brb, "See you, BRB.", "See you, be right back."},
        {brb, "brbx and x_brb", "brbx and x_brb"},
        {brb, "brb-brb", "be right back-be right back"},
        {brb, "", ""},
        {{snip("on my", "A"), snip("on my way", "B")}, "on my way home", "B home"},
        {{snip("abc", "first"), snip("ABC", "second")}, "abc", "first"},
        {{snip("brb", "brb brb"), snip("x", "brb")}, "brb x", "brb brb brb"},
        {{snip("  ", "blank"), snip("brb", "")}, "brb", "brb"},
        {{}, "brb", "brb"},
        {{snip(" My Address ", "1 Main St")}, "send to my address.", "send to 1 Main St."},
        {{snip("caf\xc3\xa9", "coffee")}, "CAF\xc3\x89!", "coffee!"},
    };
    for (const auto& c : cases) EXPECT_EQ(snippets::expand(c.text, c.rows), c.want) << c.text;
}

TEST(SnippetExpand, OnlyTrigger) {
    const std::vector<SnippetEntry> brb = {snip("brb", "be right back")};
    struct Case {
        std::vector<SnippetEntry> rows;
        const char* text;
        bool want;
    };
    const Case cases[] = {
        {brb, "Um, brb, please.", true},
        {brb, "brb now", false},
        {brb, "um", false},
        {brb, "", false},
        {{snip("My Address ", "1 Main St")}, "So like my address", true},
        {{snip("my  address", "1 Main St")}, "my address", false},
        {{snip("e-mail", "a@b.c")}, "e-mail", false},
        {{snip("brb", "")}, "brb", false},
        {{}, "brb", false},
        {brb, "well, ok so BRB!!", true},
        {brb, "brb like um brb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(snippets::is_only_trigger(c.text, c.rows), c.want) << c.text;
}

}  // namespace snippets_expand_test
