// Choosing the writing profile and building the polish prompts.
#include "vocab/profiles.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace profiles_test {

using profiles::Focus;

TEST(Profiles, ResolveApplications) {
    struct Case {
        Focus focus;
        const char* want;
    };
    const Case cases[] = {
        {{"com.tinyspeck.slackmacgap", "Slack", "", ""}, "work"},
        {{"com.apple.MobileSMS", "Messages", "", ""}, "chat"},
        {{"com.apple.Terminal", "Terminal", "", ""}, "prompt"},
        {{"com.microsoft.VSCode", "Visual Studio Code", "", ""}, "prompt"},
        {{"", "gnome-terminal", "", ""}, "default"},
        {{"com.microsoft.Outlook", "Microsoft Outlook", "", ""}, "email"},
        {{"md.obsidian", "Obsidian", "", ""}, "docs"},
        {{"com.apple.Notes", "Notes", "", ""}, "notes"},
        {{"com.linear", "Linear", "", ""}, "ticket"},
        {{"org.example.editor", "Editor", "Inbox - Fastmail", ""}, "email"},
        {{"", "", "", ""}, "default"},
        {{"com.apple.Safari", "Safari", "", ""}, "default"},  // a browser without an address: no app lists
    };
    for (const auto& c : cases)
        EXPECT_EQ(profiles::resolve(c.focus).id, c.want) << c.focus.bundle_id << " " << c.focus.app_name;
}

TEST(Profiles, ResolveBrowsersByHostThenTitle) {
    struct Case {
        const char* url;
        const char* title;
        const char* want;
    };
    const Case cases[] = {
        {"https://mail.google.com/mail/u/0/#inbox", "", "email"},
        {"https://outlook.office.com/mail/", "", "email"},
        {"https://outlook.live.com/mail/0/", "", "email"},
        {"https://jira.example.org/browse/ABC-1", "", "ticket"},
        {"https://acme.atlassian.net/browse/X-2", "", "ticket"},
        {"https://linear.app/acme/issue/ENG-1", "", "ticket"},
        {"https://chatgpt.com/c/123", "", "prompt"},
        {"https://claude.ai/new", "", "prompt"},
        {"https://docs.google.com/document/d/1", "", "docs"},
        {"https://wiki.example.com/confluence/x", "", "default"},  // the path does not count
        {"https://confluence.example.com/display/X", "", "docs"},
        {"https://keep.google.com/", "", "notes"},
        {"https://www.linkedin.com/feed/", "", "social"},
        {"https://www.linkedin.com/posts/someone_activity", "", "social"},
        {"https://www.linkedin.com/messaging/thread/1", "", "work"},
        {"https://app.slack.com/client/T1", "", "work"},
        {"https://web.whatsapp.com/", "", "chat"},
        {"https://discord.com/channels/1", "", "chat"},
        {"https://intranet.example/reviews", "Design review - Google Docs", "docs"},
        {"", "Design review - Google Docs", "docs"},
        {"", "Nothing known", "default"},
        {"https://user:pw@MAIL.GOOGLE.COM:443/x", "", "email"},
        {"https://evil.example/?next=https://mail.google.com", "", "default"},
        {"http://x.example/redirect://chatgpt.com/", "", "default"},
    };
    for (const auto& c : cases) {
        Focus f{"com.google.Chrome", "Google Chrome", c.title, c.url};
        EXPECT_EQ(profiles::resolve(f).id, c.want) << c.url << " " << c.title;
    }
    // A name that merely contains "arc" counts as a browser.
    EXPECT_EQ(profiles::resolve(Focus{"com.example.search", "Search", "", "https://claude.ai/"}).id, "prompt");
}

TEST(Profiles, TitlesIdsAndTones) {
    const std::pair<const char*, const char*> titles[] = {
        {"inbox (3) - gmail", "email"}, {"abc-12 \xc2\xb7 issue", "ticket"},   {"v0.dev - build", "prompt"},
        {"notes - docs", "docs"},       {"general | microsoft teams", "work"}, {"(1) discord", "chat"},
    };
    for (const auto& [title, want] : titles) {
        auto p = profiles::match_title(title);
        ASSERT_TRUE(p) << title;
        EXPECT_EQ(p->id, want) << title;
    }
    EXPECT_FALSE(profiles::match_title("readme.txt - editor"));

    for (const char* id : {"default", "", "Chat", "nope"}) EXPECT_EQ(profiles::by_id(id).id, "default") << id;
    EXPECT_EQ(profiles::by_id("social").label, "post");
    EXPECT_EQ(profiles::all().size(), 9u);
    EXPECT_TRUE(profiles::by_id("chat").is_messaging());
    EXPECT_TRUE(profiles::by_id("work").is_messaging());
    EXPECT_FALSE(profiles::by_id("email").is_messaging());

    EXPECT_EQ(profiles::tone_hint(""), "");
    EXPECT_EQ(profiles::tone_hint("neutral"), "");
    EXPECT_EQ(profiles::tone_hint("very_casual"),
              " Tone: very casual \xe2\x80\x94 lowercase, minimal punctuation, like a quick text.");
    EXPECT_EQ(profiles::tone_hint("formal"),
              " Tone: formal \xe2\x80\x94 full capitalization and punctuation, complete sentences.");

    const std::string_view needles[] = {"x", ""};
    EXPECT_TRUE(profiles::contains_any("abc", needles));
    EXPECT_FALSE(profiles::contains_any("abc", std::span<const std::string_view>{}));
}

TEST(Profiles, Prompts) {
    const std::string closing =
        " ABSOLUTE RULE: reformat ONLY what the speaker actually said. NEVER invent tasks, requirements, "
        "instructions, sentences, names, file references, or any detail they did not speak, and NEVER elaborate a "
        "short statement into a longer one. If they said a plain sentence, return a plain sentence of the same "
        "intent and roughly the same length. Preserve their meaning, details, and any names they mentioned. Keep "
        "EVERY point, fact, number, and named detail the speaker gave \xe2\x80\x94 never omit, drop, condense, or "
        "summarize any of their content; a long dictation must come back with all of its substance intact, never "
        "shortened. When the speaker corrects themselves mid-thought (e.g. \"let's meet at 2, no wait, 3pm\"), keep "
        "ONLY the corrected version and drop the abandoned one. Output ONLY the finished text \xe2\x80\x94 no "
        "preamble, quotes, notes, or markdown code fences.";
    const std::string light = profiles::system_prompt_light();
    EXPECT_EQ(light.size(), 1131u);
    EXPECT_TRUE(light.starts_with("You are CorvoLin's light cleanup. Remove filler words (um, uh, like, you know)"));
    EXPECT_TRUE(light.ends_with(closing));

    const auto& chat = profiles::by_id("chat");
    EXPECT_EQ(profiles::system_prompt(chat),
              "You are CorvoLin's writing polish. " + std::string(chat.instructions) + closing);
    EXPECT_TRUE(profiles::system_prompt_heavy(chat).starts_with(
        "You are CorvoLin's writing polish. The speaker was disorganized or struggling to articulate \xe2\x80\x94 "));
    EXPECT_TRUE(profiles::system_prompt_heavy(chat).ends_with(std::string(chat.instructions) + closing));

    const auto& ticket = profiles::by_id("ticket");
    EXPECT_EQ(ticket.instructions,
              "Rewrite this dictated text as a structured issue ticket with these sections:\nTitle: a single concise "
              "line.\nDescription: a clear paragraph explaining the issue or task.\nAcceptance Criteria: bullet "
              "points, when they are implied.\nKeep it actionable and concise.");
    EXPECT_TRUE(profiles::by_id("social").instructions.find("1\xe2\x80\x93"
                                                            "3 sentences") != std::string_view::npos);
    EXPECT_TRUE(profiles::by_id("prompt").instructions.find("`handleClick`") != std::string_view::npos);

    const auto& email = profiles::by_id("email");
    {
        test_support::ScopedEnv name("CORVOLIN_USER_NAME", "  Support Desk  ");
        EXPECT_TRUE(profiles::system_prompt(email).ends_with(" The sender's name is Support Desk." + closing));
        EXPECT_EQ(profiles::system_prompt(email), "You are CorvoLin's writing polish. " +
                                                      std::string(email.instructions) +
                                                      " The sender's name is Support Desk." + closing);
    }
    {
        test_support::ScopedEnv name("CORVOLIN_USER_NAME", " \t ");
        EXPECT_EQ(profiles::user_name(), profiles::DEFAULT_USER_NAME);
    }
    {
        test_support::ScopedEnv name("CORVOLIN_USER_NAME", std::nullopt);
        EXPECT_EQ(profiles::user_name(), "[Your Name]");
        EXPECT_TRUE(profiles::system_prompt_heavy(email).ends_with(" The sender's name is [Your Name]." + closing));
    }
}

}  // namespace profiles_test
