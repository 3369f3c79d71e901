#include "os/paste.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "os/clipboard.hpp"
#include "os/keys.hpp"
#include "platform/backends.hpp"
#include "platform/fake/keys_fake.hpp"
#include "platform/fake/pasteboard_fake.hpp"
#include "support/test_support.hpp"

namespace paste_test {

using namespace std::chrono_literals;
using platform::keys::FakeKeys;
using platform::pasteboard::FakePasteboard;
using Post = FakeKeys::Post;

// A scripted clipboard and keyboard, a virtual clock, captured lines, and no
// osascript to fall back on.
class FakeDesk : public ::testing::Test {
protected:
    FakePasteboard board;
    FakeKeys fake_keys;
    platform::Backends<platform::pasteboard::Pasteboard>::Use board_use{board};
    platform::Backends<platform::keys::Keys>::Use keys_use{fake_keys};
    clk::TestClock clock;
    clk::Use clock_use{clock};
    test_support::TempDir empty{"nopath"};
    test_support::ScopedEnv path{"PATH", empty.string()};
    diag::Capture lines;

    void SetUp() override {
        // Nothing pending from an earlier test.
        clipboard::restore(std::nullopt);
    }
    std::chrono::nanoseconds elapsed_since(clk::MonoTime t) { return clk::now() - t; }
};

struct PasteCase {
    const char* name;
    std::string text;
    bool trusted = true;
    bool posts_fail = false;
    bool acknowledged = true;
    std::optional<std::string> open_failure = {}, set_failure = {};
    std::set<std::uint16_t> held = {};
    // Expected:
    std::optional<bool> left_on_clipboard = {};  // none: an error
    std::string error = {};
    bool landed = false;
    std::vector<std::string> writes = {};
    std::vector<Post> posts = {};
    std::vector<std::string> lines = {};
};

TEST_F(FakeDesk, PasteCases) {
    const std::string t = "héllo wörld ✓";
    const PasteCase cases[] = {
        {.name = "posted", .text = t, .left_on_clipboard = false, .landed = true, .writes = {t}, .posts = {{9, true}}},
        {.name = "empty text touches nothing", .text = "", .left_on_clipboard = false},
        {.name = "untrusted leaves it on the clipboard",
         .text = t,
         .trusted = false,
         .left_on_clipboard = true,
         .writes = {t},
         .lines = {"[paste] Accessibility not granted — text left on the clipboard for ⌘V"}},
        {.name = "both ways of posting fail",
         .text = t,
         .posts_fail = true,
         .left_on_clipboard = true,
         .writes = {t},
         .lines = {"[paste] CGEvent ⌘V unavailable — falling back to AppleScript"}},
        {.name = "clipboard cannot be opened",
         .text = t,
         .open_failure = "no display",
         .error = "clipboard: no display"},
        {.name = "clipboard refuses the text", .text = t, .set_failure = "refused", .error = "clipboard set: refused"},
        {.name = "no acknowledgement: the paste goes on",
         .text = t,
         .acknowledged = false,
         .left_on_clipboard = false,
         .landed = true,
         .writes = {t},
         .posts = {{9, true}}},
        {.name = "held modifiers are named once each",
         .text = t,
         .held = {55, 54, 56},
         .left_on_clipboard = false,
         .landed = true,
         .writes = {t},
         .posts = {{9, true}},
         .lines = {"[paste] modifiers held at paste time: Command+Shift — ⌘V may be altered"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard b;
        FakeKeys k;
        platform::Backends<platform::pasteboard::Pasteboard>::Use bu(b);
        platform::Backends<platform::keys::Keys>::Use ku(k);
        k.set_trusted(c.trusted);
        k.fail_posts(c.posts_fail);
        k.hold(c.held);
        b.acknowledge_writes(c.acknowledged);
        b.fail_open(c.open_failure);
        b.fail_set(c.set_failure);
        paste::PASTE_LANDED.store(true);  // from an earlier paste
        lines.clear();
        const auto start = clk::now();

        auto r = paste::paste(c.text);
        if (c.left_on_clipboard) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(*r, *c.left_on_clipboard);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(paste::PASTE_LANDED.load(), c.landed);
        EXPECT_EQ(b.writes(), c.writes);
        EXPECT_EQ(k.posts(), c.posts);
        EXPECT_EQ(lines.err_lines(), c.lines);
        if (!c.acknowledged) {
            EXPECT_GE(elapsed_since(start), 80ms) << "waited for the acknowledgement";
        } else {
            EXPECT_LT(elapsed_since(start), 80ms);
        }
        clipboard::restore(std::nullopt);
    }
}

TEST_F(FakeDesk, UndoPostsCommandZAndSwallowsFailure) {
    paste::undo();
    EXPECT_EQ(fake_keys.posts(), (std::vector<Post>{{6, true}}));
    fake_keys.fail_posts(true);
    paste::undo();
    EXPECT_EQ(fake_keys.posts().size(), 1u);
    EXPECT_TRUE(lines.err_lines().empty());
    EXPECT_TRUE(keys::plain_key(36) == false);
    fake_keys.fail_posts(false);
    EXPECT_TRUE(keys::plain_key(36));
    EXPECT_EQ(fake_keys.posts().back(), (Post{36, false}));
}

TEST_F(FakeDesk, ModifiersHeldInTableOrder) {
    struct Case {
        std::set<std::uint16_t> held;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{}, {}},
        {{55, 54, 56}, {"Command", "Shift"}},
        {{62, 60}, {"Shift", "Control"}},
        {{61, 59, 54}, {"Control", "Command", "Option"}},  // left keys first
        {{9, 36}, {}},
    };
    for (const auto& c : cases) {
        fake_keys.hold(c.held);
        EXPECT_EQ(keys::modifiers_held(), c.names);
    }
}

struct CopyCase {
    const char* name;
    bool trusted = true;
    bool posts_fail = false;
    bool copies = true;                      // the application copies on ⌘C
    std::optional<std::string> copied = {};  // what it puts on the clipboard
    std::optional<std::string> result = {};
    bool waited_full = false;  // gave up after 400 ms
};

TEST_F(FakeDesk, CopySelectionCases) {
    const CopyCase cases[] = {
        {.name = "selection trimmed", .copied = " \u00a0 hello world\n\t", .result = "hello world"},
        {.name = "white space only", .copied = "  \n\t\u3000 ", .result = std::nullopt},
        {.name = "copy without text", .copied = std::nullopt, .result = std::nullopt},
        {.name = "nothing selected: no change within 400 ms", .copies = false, .waited_full = true},
        {.name = "untrusted", .trusted = false},
        {.name = "no key could be sent", .posts_fail = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard b;
        FakeKeys k;
        platform::Backends<platform::pasteboard::Pasteboard>::Use bu(b);
        platform::Backends<platform::keys::Keys>::Use ku(k);
        b.copy_from_elsewhere("earlier");
        k.set_trusted(c.trusted);
        k.fail_posts(c.posts_fail);
        if (c.copies)
            k.on_post([&](const Post& p) {
                if (p.code == 8 && p.shortcut) b.copy_from_elsewhere(c.copied);
            });
        lines.clear();
        const auto start = clk::now();
        EXPECT_EQ(clipboard::copy_selection(), c.result);
        if (c.waited_full) {
            EXPECT_GE(elapsed_since(start), 400ms);
            EXPECT_LT(elapsed_since(start), 410ms);
        }
        if (!c.trusted) {
            EXPECT_TRUE(k.posts().empty());
            EXPECT_EQ(lines.err_lines(),
                      std::vector<std::string>{"[clipboard] Accessibility not granted — can't read the selection"});
        } else if (!c.posts_fail) {
            EXPECT_EQ(k.posts(), (std::vector<Post>{{8, true}}));
        }
    }
}

TEST_F(FakeDesk, SaveGivesTheTextOrNone) {
    EXPECT_EQ(clipboard::save(), std::nullopt) << "empty clipboard";
    board.copy_from_elsewhere("");
    EXPECT_EQ(clipboard::save(), std::nullopt) << "an empty text counts as none";
    board.copy_from_elsewhere("mine");
    EXPECT_EQ(clipboard::save(), "mine");
    board.fail_open("gone");
    EXPECT_EQ(clipboard::save(), std::nullopt);
    EXPECT_EQ(clipboard::change_count(), 2) << "two copies elsewhere";
}

// Restoring never hands the target the old text before it read the paste:
// it waits for the read up to one more second, then restores anyway.
TEST_F(FakeDesk, RestoreWaitsForThePasteToBeRead) {
    struct Case {
        const char* name;
        bool paste_first = false;
        std::optional<std::size_t> read_after = {};  // questions before the target reads; none: never
        bool read_before = false;
        bool replaced = false;  // another copy replaced the pasted text
        std::optional<std::string> saved = "user's text";
        std::vector<std::string> lines = {};
        std::chrono::milliseconds min_wait{0}, max_wait{0};
    };
    const Case cases[] = {
        {.name = "read before the restore",
         .paste_first = true,
         .read_before = true,
         .lines = {"[clipboard] the paste was read — restoring"}},
        {.name = "read a little later",
         .paste_first = true,
         .read_after = 50,
         .lines = {"[clipboard] the paste was read late — restoring"},
         .min_wait = 90ms,
         .max_wait = 110ms},
        {.name = "never read",
         .paste_first = true,
         .lines = {"[clipboard] the paste was not read within 1000 ms — restoring anyway"},
         .min_wait = 1000ms,
         .max_wait = 1010ms},
        {.name = "replaced before being read",
         .paste_first = true,
         .replaced = true,
         .lines = {"[clipboard] the pasted text was replaced before it was read — restoring"}},
        {.name = "no paste before: at once, silently", .paste_first = false},
        {.name = "nothing saved: the paste stays", .paste_first = true, .saved = std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard b;
        platform::Backends<platform::pasteboard::Pasteboard>::Use bu(b);
        if (c.paste_first) {
            ASSERT_EQ(paste::paste("dictated"), false);
        }
        if (c.read_before) b.read_by_target();
        if (c.read_after) b.read_after_questions(*c.read_after);
        if (c.replaced) b.copy_from_elsewhere("copied meanwhile");
        lines.clear();
        const auto start = clk::now();
        clipboard::restore(c.saved);
        const auto waited = elapsed_since(start);
        EXPECT_GE(waited, c.min_wait);
        EXPECT_LE(waited, c.max_wait);
        EXPECT_EQ(lines.err_lines(), c.lines);
        if (c.saved)
            EXPECT_EQ(b.current_text(), c.saved);
        else
            EXPECT_EQ(b.current_text(), "dictated") << "restoring none leaves the pasted text";
    }
}

}  // namespace paste_test
