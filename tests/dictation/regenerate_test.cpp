#include "dictation/regenerate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dictation/redo_desk.hpp"
#include "vocab/corrections.hpp"
#include "vocab/dictionary.hpp"
#include "store/languages.hpp"
#include "vocab/profiles.hpp"
#include "voice/heuristic.hpp"

namespace regenerate_test {

using namespace std::chrono_literals;
using namespace redo_desk;

constexpr const char* CLIP = "the user's own clipboard";
const std::string FRESH =
    " Give a fresh alternative phrasing \xE2\x80\x94 reword it differently from a previous attempt while keeping the "
    "same meaning and roughly the same length.";

context::AppContext notes_app() {
    context::AppContext a;
    a.app_name = "Obsidian";
    a.bundle_id = "md.obsidian";
    a.window_title = "Daily note";
    return a;
}

context::AppContext prompt_app() {
    context::AppContext a;
    a.app_name = "Cursor";
    a.bundle_id = "com.todesktop.cursor";
    a.window_title = "main.cpp — corvolin";
    return a;
}

class RegenerateTest : public RedoDesk {
public:
    RegenerateTest() {
        sign_in();
        service.require_token(TOKEN);
        board.copy_from_elsewhere(std::string(CLIP));
    }
    void polish_answers(std::vector<std::string> texts) {
        std::vector<Reply> replies;
        for (const auto& t : texts) replies.push_back(Reply::json(Json{{"polished", t}}.dump()));
        service.script("POST", AccountService::POLISH, replies);
    }
    void with_rule() {
        dictionary::DictEntry rule;
        rule.id = "d1";
        rule.word = "corvo lin";
        rule.replacement = "CorvoLin";
        ASSERT_TRUE(dictionary::save(app(), {rule}));
    }
    std::vector<std::uint16_t> posted() {
        std::vector<std::uint16_t> out;
        for (const auto& p : keys.posts()) out.push_back(p.code);
        return out;
    }
    bool slept(std::chrono::nanoseconds d) {
        auto s = clock.sleeps();
        return std::find(s.begin(), s.end(), d) != s.end();
    }
};

TEST_F(RegenerateTest, EarlyEndsChangeNothing) {
    struct Case {
        const char* what;
        bool signed_in;
        std::optional<std::string> raw;  // the last take's transcript; none: no take yet
        std::vector<PillStep> pills;
    };
    const Case cases[] = {
        {"not signed in", false, "hello there", {{"error", "Sign in to CorvoLin to dictate"}}},
        {"nothing dictated yet", true, std::nullopt, {{"error", "Nothing to regenerate yet"}}},
        {"an empty transcript", true, " \n\t", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Desk : RegenerateTest {
            void TestBody() override {}
        } desk;
        if (!c.signed_in) {
            ASSERT_TRUE(auth::clear(desk.app()));
        }
        if (c.raw) desk.set_last({Captured{notes_app(), {}, {}, 1}, *c.raw});
        auto r = run_regenerate(desk.app());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "");
        EXPECT_EQ(desk.pills(), c.pills);
        EXPECT_EQ(desk.service.count("POST", AccountService::POLISH), 0u);
        EXPECT_TRUE(desk.keys.posts().empty());
        EXPECT_TRUE(desk.board.writes().empty());
        EXPECT_TRUE(desk.history_entries().empty());
    }
}

TEST_F(RegenerateTest, TwiceFromTheSameTranscript) {
    with_rule();
    change_settings([](settings::Settings& s) {
        s.tones.other = "formal";
        s.languages.output_by_mode.other = "de";
        s.clipboard.restore_delay_ms = 90;
    });
    const auto ctx = notes_app();
    const auto& profile = profiles::resolve(ctx);
    set_last({Captured{ctx, {}, {}, 4}, "ask corvo lin about the plan"});
    polish_answers({"  Ask corvo lin about the plan. ", "Could you ask corvo lin about the plan?"});

    const std::vector<std::string> want = {"Ask CorvoLin about the plan.", "Could you ask CorvoLin about the plan?"};
    for (const auto& w : want) {
        auto r = run_regenerate(app());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, w);
        EXPECT_EQ(board.current_text(), CLIP) << "the user's clipboard is back";
    }

    // The same transcript and prompt both times.
    const auto rows = dictionary::load(app());
    const std::string system = profiles::system_prompt(profile) + profiles::tone_hint("formal") +
                               languages::directive("de") + dictionary::prompt_hint(rows) + FRESH;
    auto polish = bodies(AccountService::POLISH);
    ASSERT_EQ(polish.size(), 2u);
    for (const auto& b : polish) {
        EXPECT_EQ(b["text"], "ask corvo lin about the plan");
        EXPECT_EQ(b["system"], system);
    }
    EXPECT_NE(profiles::tone_hint("formal"), "");
    EXPECT_NE(languages::directive("de"), "");

    // Each one takes the previous paste back before pasting.
    EXPECT_EQ(posted(), (std::vector<std::uint16_t>{platform::keys::KEY_Z, platform::keys::KEY_V, platform::keys::KEY_Z,
                                                    platform::keys::KEY_V}));
    EXPECT_EQ(board.writes(), (std::vector<std::string>{want[0], CLIP, want[1], CLIP}));
    EXPECT_TRUE(slept(120ms));
    EXPECT_TRUE(slept(90ms));

    EXPECT_EQ(
        pills(),
        (std::vector<PillStep>{
            {"polishing", "regenerating"}, {"applied", want[0]}, {"polishing", "regenerating"}, {"applied", want[1]}}));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"pill:state", "dictation:result", "pill:state", "pill:state",
                                                       "dictation:result", "pill:state"}));
    EXPECT_EQ(events("dictation:result")[1],
              (Json{{"raw", "ask corvo lin about the plan"}, {"polished", want[1]}, {"degraded", false}}));

    auto entries = history_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].polished, want[1]);  // newest first
    EXPECT_EQ(entries[1].polished, want[0]);
    for (const auto& e : entries) {
        EXPECT_EQ(e.raw, "ask corvo lin about the plan");
        EXPECT_EQ(e.app, "Obsidian");
        EXPECT_EQ(e.profile, profile.id);
    }
    EXPECT_TRUE(logged("[regenerate] " + want[1]));

    // The last take itself is left as it was.
    auto holder = app().try_state<LastDictation>();
    std::lock_guard lock(holder->mutex);
    EXPECT_EQ(holder->shot->raw, "ask corvo lin about the plan");
}

TEST_F(RegenerateTest, WorkspaceBlockOnlyForAPromptTakeWithHints) {
    ASSERT_EQ(profiles::resolve(prompt_app()).id, "prompt");
    ASSERT_NE(profiles::resolve(notes_app()).id, "prompt");
    workspace::WorkspaceHints hints;
    hints.files = {"main.cpp"};
    hints.symbols = {"run_command"};
    workspace::WorkspaceHints only_symbols;
    only_symbols.symbols = {"route_intent"};
    struct Case {
        const char* what;
        context::AppContext app;
        workspace::WorkspaceHints hints;
        bool block;
    };
    const Case cases[] = {
        {"prompt profile with files and symbols", prompt_app(), hints, true},
        {"prompt profile with symbols only", prompt_app(), only_symbols, true},
        {"prompt profile without hints", prompt_app(), {}, false},
        {"another profile with hints", notes_app(), hints, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_last({Captured{c.app, c.hints, {}, 2}, "open the main file"});
        auto r = run_regenerate(app());
        ASSERT_TRUE(r) << r.error();
        const auto& profile = profiles::resolve(c.app);
        const std::string want = profiles::system_prompt(profile) + languages::directive("en") +
                                 (c.block ? c.hints.prompt_block() : "") + FRESH;
        EXPECT_EQ(bodies(AccountService::POLISH).back()["system"], want);
    }

    // The same take re-polished from the history: no block, no fresh phrasing.
    history::append(app(), "open the main file", "Open the main file.", "Cursor", "prompt");
    auto entries = history_entries();
    ASSERT_FALSE(entries.empty());
    ASSERT_TRUE(repolish_history(app(), entries.front().id));
    EXPECT_EQ(bodies(AccountService::POLISH).back()["system"],
              profiles::system_prompt(profiles::by_id("prompt")) + languages::directive("en"));
}

TEST_F(RegenerateTest, FailuresOfThePolishAndThePaste) {
    struct Case {
        const char* what;
        std::vector<Reply> polish;
        std::function<void(RegenerateTest&)> arrange;
        std::optional<std::string> result;  // none: the error
        std::string error;
        std::vector<PillStep> pills;
        std::vector<std::uint16_t> keys;
        std::optional<std::string> clipboard;
        std::size_t history;
    };
    const Case cases[] = {
        {"a blank polish: nothing undone or pasted",
         {Reply::json(R"({"polished":"  \n "})")},
         {},
         std::nullopt,
         "regenerate failed",
         {{"polishing", "regenerating"}, {"error", "Couldn't regenerate"}},
         {},
         CLIP,
         0},
        {"the polish fails",
         {Reply::json("{}", 500)},
         {},
         std::nullopt,
         "regenerate failed",
         {{"polishing", "regenerating"}, {"error", "Couldn't regenerate"}},
         {},
         CLIP,
         0},
        {"the paste is not posted: the text stays on the clipboard",
         {},
         [](RegenerateTest& t) { t.keys.fail_posts(true); },
         "Hello world.",
         "",
         {{"polishing", "regenerating"}, {"error", "Qib can't paste \xE2\x80\x94 press \xE2\x8C\x98V"}},
         {},
         "Hello world.",
         1},
        {"the clipboard cannot be written: the entry is kept",
         {},
         [](RegenerateTest& t) { t.board.fail_set("refused"); },
         std::nullopt,
         "clipboard set: refused",
         {{"polishing", "regenerating"}, {"error", "Couldn't access clipboard"}},
         {platform::keys::KEY_Z},
         CLIP,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Desk : RegenerateTest {
            void TestBody() override {}
        } desk;
        desk.set_last({Captured{notes_app(), {}, {}, 3}, "hello world"});
        if (!c.polish.empty()) desk.service.script("POST", AccountService::POLISH, c.polish);
        if (c.arrange) c.arrange(desk);
        auto r = run_regenerate(desk.app());
        if (c.result) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.result);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(desk.pills(), c.pills);
        EXPECT_EQ(desk.posted(), c.keys);
        EXPECT_EQ(desk.board.current_text(), c.clipboard);
        EXPECT_EQ(desk.history_entries().size(), c.history);
        EXPECT_EQ(desk.events("dictation:result").size(), c.history);
    }
}

TEST_F(RegenerateTest, RepolishAnEntry) {
    with_rule();
    history::append(app(), "ask corvo lin", "Ask corvo lin.", "Mail", "email");
    history::append(app(), "  ", "", "Mail", "email");
    auto entries = history_entries();
    ASSERT_EQ(entries.size(), 2u);
    const std::string blank_id = entries[0].id, good_id = entries[1].id;

    struct Case {
        const char* what;
        std::string id;
        std::vector<Reply> polish;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"an id not in the history", "no-such-id", {}, "entry not found"},
        {"an entry without a transcript", blank_id, {}, "nothing to re-polish"},
        {"a blank polish", good_id, {Reply::json(R"({"polished":" "})")}, "re-polish failed"},
        {"the polish fails", good_id, {Reply::json("{}", 503)}, "re-polish failed"},
        {"success", good_id, {Reply::json(R"({"polished":" Please ask corvo lin. "})")}, ""},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.polish.empty()) service.script("POST", AccountService::POLISH, c.polish);
        auto r = repolish_history(app(), c.id);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        calls += c.polish.size();
        EXPECT_EQ(service.count("POST", AccountService::POLISH), calls);
        auto entry = history::get(app(), good_id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->polished, c.error.empty() ? "Please ask CorvoLin." : "Ask corvo lin.");
        EXPECT_EQ(entry->rev, c.error.empty() ? 2u : 1u);
    }
    auto last = bodies(AccountService::POLISH).back();
    EXPECT_EQ(last["text"], "ask corvo lin");
    const auto& email = profiles::by_id("email");
    EXPECT_EQ(last["system"], profiles::system_prompt(email) + languages::directive("en") +
                                  dictionary::prompt_hint(dictionary::load(app())));
    EXPECT_TRUE(pills().empty());
    EXPECT_TRUE(keys.posts().empty());
}

TEST_F(RegenerateTest, SpokenControlRouting) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using voice::Intent;
    struct Case {
        const char* what;
        Intent intent;
        std::string text;
        float confidence;
        bool last_take;
        std::optional<std::string> handled;  // none: not handled
        std::vector<std::string> lines;      // "[intent] " lines of standard output
        std::vector<std::uint16_t> keys;
        std::vector<PillStep> pills;
    };
    const std::string undo_line = "[intent] control \xE2\x86\x92 undo the last paste";
    const Case cases[] = {
        {"write is always dictated", Intent::write, "undo that", 1.0f, true, std::nullopt, {}, {}, {}},
        {"control undo at 0.6",
         Intent::control,
         "undo that",
         0.6f,
         true,
         "",
         {undo_line},
         {platform::keys::KEY_Z},
         {{"applied", "Undone"}}},
        {"control undo at 0.59 is dictated", Intent::control, "undo that", 0.59f, true, std::nullopt, {}, {}, {}},
        {"a confidence that is no number", Intent::control, "undo that", nan, true, std::nullopt, {}, {}, {}},
        {"undo with nothing delivered yet",
         Intent::control,
         "Scratch that!",
         0.9f,
         false,
         std::nullopt,
         {"[intent] control 'Undo' with nothing to act on \xE2\x80\x94 treating as text"},
         {},
         {}},
        {"regenerate with nothing delivered yet",
         Intent::control,
         "try again",
         0.9f,
         false,
         std::nullopt,
         {"[intent] control 'Regenerate' with nothing to act on \xE2\x80\x94 treating as text"},
         {},
         {}},
        {"control without a control phrase", Intent::control, "make it bold", 0.95f, true, std::nullopt, {}, {}, {}},
        {"execute",
         Intent::execute,
         "email bob",
         0.9f,
         true,
         std::nullopt,
         {"[intent] execute lane recognised but no connectors are wired yet \xE2\x80\x94 falling back to write"},
         {},
         {}},
        {"mixed",
         Intent::mixed,
         "paste my next meeting",
         0.7f,
         false,
         std::nullopt,
         {"[intent] mixed lane recognised but no connectors are wired yet \xE2\x80\x94 falling back to write"},
         {},
         {}},
        {"memory",
         Intent::memory,
         "remember my locker is 12",
         0.61f,
         false,
         std::nullopt,
         {"[intent] memory lane recognised but voice memory ships later \xE2\x80\x94 writing it"},
         {},
         {}},
        {"execute below the bar says nothing", Intent::execute, "email bob", 0.5f, true, std::nullopt, {}, {}, {}},
        {"control regenerate",
         Intent::control,
         "try again",
         0.8f,
         true,
         "Hello world.",
         {"[intent] control \xE2\x86\x92 regenerate the last dictation", "[regenerate] Hello world."},
         {platform::keys::KEY_Z, platform::keys::KEY_V},
         {{"polishing", "regenerating"}, {"applied", "Hello world."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Desk : RegenerateTest {
            void TestBody() override {}
        } desk;
        if (c.last_take) desk.set_last({Captured{notes_app(), {}, {}, 5}, "hello world"});
        auto r = route_intent(desk.app(), c.intent, c.text, c.confidence);
        ASSERT_EQ(r.has_value(), c.handled.has_value());
        if (r) {
            ASSERT_TRUE(*r) << r->error();
            EXPECT_EQ(**r, *c.handled);
        }
        std::vector<std::string> said;
        for (const auto& l : desk.lines.out_lines())
            if (l.starts_with("[intent] ") || l.starts_with("[regenerate] ")) said.push_back(l);
        EXPECT_EQ(said, c.lines);
        EXPECT_EQ(desk.posted(), c.keys);
        EXPECT_EQ(desk.pills(), c.pills);
    }
}

}  // namespace regenerate_test
