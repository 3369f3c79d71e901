#include "dictation/command_mode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "dictation/redo_desk.hpp"
#include "vocab/corrections.hpp"
#include "vocab/dictionary.hpp"
#include "store/languages.hpp"
#include "vocab/snippets.hpp"
#include "voice/command.hpp"

namespace command_mode_test {

using namespace std::chrono_literals;
using namespace redo_desk;
using command::CommandKind;

constexpr const char* CLIP = "what the user had copied";

class CommandModeTest : public RedoDesk {
public:
    CommandModeTest() {
        sign_in();
        service.require_token(TOKEN);
        board.copy_from_elsewhere(std::string(CLIP));
    }
    void with_vocabulary() {
        dictionary::DictEntry rule;
        rule.id = "d1";
        rule.word = "Corvo lin";
        rule.replacement = "CorvoLin";
        dictionary::DictEntry term;
        term.id = "d2";
        term.word = "Kubernetes";
        dictionary::DictEntry gone;
        gone.id = "d3";
        gone.word = "Gone";
        gone.deleted = true;
        ASSERT_TRUE(dictionary::save(app(), {rule, term, gone}));
        snippets::SnippetEntry sig;
        sig.id = "s1";
        sig.trigger = "my sig";
        sig.expansion = "Best, Ann";
        ASSERT_TRUE(snippets::save(app(), {sig}));
    }
    void transcript(const std::string& text) {
        service.answer("POST", AccountService::STT, Reply::json(Json{{"text", text}}.dump()));
    }
    void rewrite(const std::string& text) {
        service.answer("POST", AccountService::POLISH, Reply::json(Json{{"polished", text}}.dump()));
    }
    std::vector<std::uint16_t> posted() {
        std::vector<std::uint16_t> out;
        for (const auto& p : keys.posts()) out.push_back(p.code);
        return out;
    }
};

TEST_F(CommandModeTest, DecisionTable) {
    with_vocabulary();
    const auto rows = dictionary::load(app());
    const std::string tail = languages::directive("en") + dictionary::prompt_hint(rows);
    ASSERT_NE(dictionary::prompt_hint(rows), "") << "the dictionary block is part of the prompt";

    struct Case {
        const char* what;
        bool edit_key;
        std::optional<std::string> selected;
        std::string spoken;
        CommandKind kind;
        std::string system;
        std::string user;
        std::string pasted;  // the service answers "Ask Corvo lin about my sig"
    };
    const std::string instruction = "make this more formal";
    const std::string dictation = "ask corvo lin about my sig";
    const std::string sel = "hey can u send it";
    // The premise of the two command-key rows with a selection.
    ASSERT_EQ(command::classify(instruction, sel), CommandKind::Instruction);
    ASSERT_EQ(command::classify(dictation, sel), CommandKind::Replacement);
    const Case cases[] = {
        {"command key, nothing selected: a dictation at the caret", false, std::nullopt, instruction,
         CommandKind::Replacement, command::system_prompt(false) + tail, command::compose_user(instruction, ""),
         "Ask CorvoLin about Best, Ann"},
        {"command key, selection, an instruction: the rewrite, snippets not expanded", false, sel, instruction,
         CommandKind::Instruction, command::instruction_system_prompt() + tail,
         command::compose_instruction_user(instruction, sel), "Ask CorvoLin about my sig"},
        {"command key, selection, new text: replaces the selection", false, sel, dictation, CommandKind::Replacement,
         command::system_prompt(true) + tail, command::compose_user(dictation, sel), "Ask CorvoLin about Best, Ann"},
        {"edit key, nothing selected: a dictation at the caret", true, std::nullopt, dictation,
         CommandKind::Replacement, command::system_prompt(false) + tail, command::compose_user(dictation, ""),
         "Ask CorvoLin about Best, Ann"},
        {"edit key, selection: always an instruction", true, sel, dictation, CommandKind::Instruction,
         command::instruction_system_prompt() + tail, command::compose_instruction_user(dictation, sel),
         "Ask CorvoLin about my sig"},
    };
    rewrite("  Ask Corvo lin about my sig \n");
    const auto take = speech_take();
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        selection = c.selected;
        transcript("  " + c.spoken + " ");
        board.copy_from_elsewhere(std::string(CLIP));
        app_.window("pill").clear_records();
        lines.clear();
        const auto posts_before = keys.posts().size();

        auto r = run_command(app(), take, c.edit_key);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.pasted);
        ++n;

        // What the service was asked.
        auto polish = bodies(AccountService::POLISH);
        ASSERT_EQ(polish.size(), n);
        EXPECT_EQ(polish.back()["system"], c.system);
        EXPECT_EQ(polish.back()["text"], c.user);

        // ⌘C, then ⌘V of the rewrite; the user's clipboard is back afterwards.
        auto keys_now = posted();
        EXPECT_EQ(std::vector<std::uint16_t>(keys_now.begin() + posts_before, keys_now.end()),
                  (std::vector<std::uint16_t>{platform::keys::KEY_C, platform::keys::KEY_V}));
        auto writes = board.writes();
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()), (std::vector<std::string>{c.pasted, CLIP}));
        EXPECT_EQ(board.current_text(), CLIP);

        const std::string raw = c.selected ? *c.selected : c.spoken;
        EXPECT_EQ(pills(), (std::vector<PillStep>{
                               {"transcribing", "(null)"}, {"polishing", "rewriting"}, {"applied", c.pasted}}));
        const std::vector<Json> result = {Json{{"raw", raw}, {"polished", c.pasted}, {"degraded", false}}};
        EXPECT_EQ(events("dictation:result"), result);
        auto verdicts = events("intent:classified");
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(event_names(), (std::vector<std::string>{"pill:state", "intent:classified", "pill:state",
                                                           "dictation:result", "pill:state"}));
        EXPECT_TRUE(logged("[command] kind=" + std::string(command::debug_name(c.kind)) +
                           " force_instruction=" + (c.edit_key ? "true" : "false")));
        EXPECT_TRUE(logged(std::string("[command] selection captured: has_selection=") +
                           (c.selected ? "true (17 chars)" : "false (0 chars)")));
        EXPECT_TRUE(logged("[command] rewrite: " + c.pasted));
        EXPECT_FALSE(lines_starting("[learn] ").empty()) << "the learning watch was asked after the paste";

        auto entries = history_entries();
        ASSERT_EQ(entries.size(), n);
        EXPECT_EQ(entries.front().raw, raw);
        EXPECT_EQ(entries.front().polished, c.pasted);
        EXPECT_EQ(entries.front().app, "Command");
        EXPECT_EQ(entries.front().profile, "command");
    }
    // Only the trimmed take went up, with the user's languages (none: auto).
    for (const auto& b : bodies(AccountService::STT)) EXPECT_EQ(b["languages"], Json::array());
    EXPECT_EQ(service.count("POST", AccountService::STT), std::size(cases));
}

TEST_F(CommandModeTest, RestoreWaitsTheSettingAfterThePaste) {
    change_settings([](settings::Settings& s) { s.clipboard.restore_delay_ms = 275; });
    auto r = run_command(app(), speech_take(), false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Hello world.");
    auto sleeps = clock.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), std::chrono::nanoseconds(275ms)), sleeps.end());
    EXPECT_EQ(board.current_text(), CLIP);
}

TEST_F(CommandModeTest, FirstTranscriptionFailsThenAutoDetection) {
    change_settings([](settings::Settings& s) { s.languages.languages = {"de", "EN_gb"}; });
    struct Case {
        const char* what;
        std::vector<Reply> stt;
        std::string result;
        std::vector<PillStep> pills;
    };
    const Case cases[] = {
        {"the second call answers: the command goes on",
         {Reply::json("{\"error\":\"busy\"}", 503), Reply::json(R"({"text":" hello there "})")},
         "Hello world.",
         {{"transcribing", "(null)"}, {"polishing", "rewriting"}, {"applied", "Hello world."}}},
        {"both fail: an empty transcript",
         {Reply::json("{}", 503), Reply::json("{}", 500)},
         "",
         {{"transcribing", "(null)"}, {"nospeech", "(null)"}}},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.script("POST", AccountService::STT, c.stt);
        app_.window("pill").clear_records();
        board.copy_from_elsewhere(std::string(CLIP));
        lines.clear();
        auto r = run_command(app(), speech_take(), false);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.result);
        EXPECT_EQ(pills(), c.pills);
        EXPECT_EQ(board.current_text(), CLIP) << "the clipboard is restored either way";

        auto stt = bodies(AccountService::STT);
        ASSERT_EQ(stt.size(), calls + 2);
        EXPECT_EQ(stt[calls]["languages"], (Json{"de", "en-GB"}));
        EXPECT_EQ(stt[calls + 1]["languages"], Json::array());
        EXPECT_EQ(stt[calls]["audio"], stt[calls + 1]["audio"]);
        calls += 2;
        auto failed = lines_starting("[command] transcribe failed: ", /*to_err=*/true);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_TRUE(failed[0].ends_with(" \xE2\x80\x94 trying both-engine auto")) << failed[0];
    }
}

// One case on a fresh desk.
struct CommandDesk : CommandModeTest {
    void TestBody() override {}
};

TEST(CommandModeEdges, EarlyEndsAndFailures) {
    struct Case {
        const char* what;
        std::function<void(CommandDesk&)> arrange;
        std::vector<float> take;
        std::optional<std::string> result;  // none: the error below
        std::string error;
        std::vector<PillStep> pills;
        std::vector<std::uint16_t> keys;
        std::optional<std::string> clipboard;  // what the clipboard holds afterwards
        std::size_t stt_calls, polish_calls;
        std::string err_line;    // a line of standard error that begins so
        bool delivered = false;  // "dictation:result" and a history entry
    };
    const auto loud_blip = std::vector<float>(3200, 0.3f);  // 200 ms
    const std::vector<float> hum(16000, 0.004f);
    const Case cases[] = {
        {"not signed in",
         [](CommandDesk& t) { ASSERT_TRUE(auth::clear(t.app())); },
         speech_take(),
         "",
         "",
         {{"error", "Sign in to CorvoLin to dictate"}},
         {},
         CLIP,
         0,
         0,
         ""},
        {"a take shorter than 250 ms: noise, and the clipboard untouched",
         {},
         loud_blip,
         "",
         "",
         {{"nospeech", "noise"}},
         {},
         CLIP,
         0,
         0,
         ""},
        {"a quiet take without speech", {}, hum, "", "", {{"nospeech", "(null)"}}, {}, CLIP, 0, 0, ""},
        {"the rewrite is blank",
         [](CommandDesk& t) {
             t.rewrite(" \n ");
             t.selection = "old text";
         },
         speech_take(),
         std::nullopt,
         "rewrite failed",
         {{"transcribing", "(null)"}, {"polishing", "rewriting"}, {"error", "Qib couldn't rewrite that"}},
         {platform::keys::KEY_C},
         CLIP,
         1,
         1,
         "[command] rewrite failed: "},
        {"the rewrite fails",
         [](CommandDesk& t) { t.service.answer("POST", AccountService::POLISH, Reply::json("{}", 502)); },
         speech_take(),
         std::nullopt,
         "rewrite failed",
         {{"transcribing", "(null)"}, {"polishing", "rewriting"}, {"error", "Qib couldn't rewrite that"}},
         {platform::keys::KEY_C},
         CLIP,
         1,
         1,
         "[command] rewrite failed: "},
        {"the paste is not posted: the rewrite stays on the clipboard",
         [](CommandDesk& t) { t.keys.set_trusted(false); },
         speech_take(),
         "Hello world.",
         "",
         {{"transcribing", "(null)"},
          {"polishing", "rewriting"},
          {"error", "Qib can't paste \xE2\x80\x94 press \xE2\x8C\x98V"}},
         {},
         "Hello world.",
         1,
         1,
         "[command] auto-paste didn't land \xE2\x80\x94 rewrite left on clipboard for \xE2\x8C\x98V",
         true},
        {"the clipboard refuses the rewrite",
         [](CommandDesk& t) { t.board.fail_set("refused"); },
         speech_take(),
         std::nullopt,
         "clipboard set: refused",
         {{"transcribing", "(null)"}, {"polishing", "rewriting"}, {"error", "Couldn't access clipboard"}},
         {platform::keys::KEY_C},
         CLIP,
         1,
         1,
         "[command] clipboard write failed: clipboard set: refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandDesk desk;
        if (c.arrange) c.arrange(desk);
        auto r = run_command(desk.app(), c.take, false);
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
        EXPECT_EQ(desk.service.count("POST", AccountService::STT), c.stt_calls);
        EXPECT_EQ(desk.service.count("POST", AccountService::POLISH), c.polish_calls);
        if (!c.err_line.empty()) {
            bool found = false;
            for (const auto& l : desk.lines.err_lines()) found |= l.starts_with(c.err_line);
            EXPECT_TRUE(found) << c.err_line;
        }
        if (c.stt_calls == 0) {
            EXPECT_TRUE(desk.board.writes().empty()) << "clipboard untouched";
        }
        EXPECT_EQ(desk.events("dictation:result").size(), c.delivered ? 1u : 0u);
        EXPECT_TRUE(desk.lines_starting("[learn] ").empty()) << "no learning watch without a posted paste";
        EXPECT_EQ(desk.history_entries().size(), c.delivered ? 1u : 0u);
    }
}

}  // namespace command_mode_test
