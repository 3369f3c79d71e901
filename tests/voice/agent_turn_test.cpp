#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/hook.hpp"
#include "dictation/redo_desk.hpp"
#include "voice/agent.hpp"
#include "voice/agent_host_fake.hpp"

namespace agent_turn_test {

using namespace redo_desk;
using namespace voice::agent;
using agent_host_fake::FakeHost;
using agent_host_fake::tool;
using Strings = std::vector<std::string>;

inline std::string step(const std::string& tool_name, Json args = Json::object(), const std::string& why = "",
                        const std::string& connector = "github") {
    return Json{{"connector", connector}, {"tool", tool_name}, {"arguments", args}, {"why", why}}.dump();
}
inline std::string plan_of(const Strings& steps) {
    std::string out = "[";
    for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? "," : "") + steps[i];
    return out + "]";
}

class AgentTurn : public RedoDesk {
public:
    AgentTurn() {
        sign_in();
        service.require_token(TOKEN);
        change_settings([](settings::Settings& s) {
            s.voice.connectors = true;
            s.voice.model_tier = false;
        });
        app().manage(std::make_shared<Pending>());
        app().add_page_listener("pill", "handsfree:stage");
        defaults();
    }

    // The connectors, peers and answers every case starts from.
    void defaults() {
        Tool created = tool("github", "create_issue", Risk::medium, "Create an issue");
        created.verification = Verification{Verification::Kind::response_field, "/number"};
        host->connectors = {{"github", true}, {"slack", false}};
        host->catalogs["github"] = std::vector<Tool>{
            tool("github", "list_issues", Risk::read, "List issues"),
            created,
            tool("github", "merge_pull_request", Risk::high, "Merge a pull request"),
        };
        host->answer = [](const FakeHost::Call& c) -> std::expected<Json, ToolError> {
            if (c.tool == "list_issues") return Json{{"items", {{{"number", 7}, {"title", "Login fails"}}}}};
            if (c.tool == "create_issue") return Json{{"number", 41}};
            return Json{{"merged", true}};
        };
        host->healths.clear();
        host->speech.reset();
        transcript("what are my open github issues");
        plans({plan_of({step("list_issues", {{"state", "open"}}, "open issues")}), "[]"});
        service.polish_by_prompt("composer", Strings{"Issue #7: Login fails"});
        service.polish_by_prompt("profile", Strings{"The words, polished."});
    }

    void transcript(const std::string& text) {
        service.answer("POST", AccountService::STT, Reply::json(Json{{"text", text}}.dump()));
    }
    void plans(const Strings& answers) { service.polish_by_prompt("planner", answers); }
    Result turn() { return run(app(), speech_take()); }

    // The "handsfree:stage" events as "stage: detail".
    Strings stages() {
        Strings out;
        for (const Json& e : events("handsfree:stage"))
            out.push_back(e.at("stage").get<std::string>() + ": " + e.at("detail").get<std::string>());
        return out;
    }
    std::vector<Json> polish_bodies(const std::string& kind) {
        std::vector<Json> out;
        for (const Json& b : bodies(AccountService::POLISH))
            if (AccountService::prompt_kind(b.at("system").get<std::string>()) == kind) out.push_back(b);
        return out;
    }
    std::vector<PendingAction> held() {
        auto pending = app().try_state<Pending>();
        std::lock_guard lock(pending->mutex);
        return pending->actions;
    }
    PillStep last_pill() { return pills().back(); }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    hook::Hook<std::shared_ptr<Host>(framework::App&)>::Use use_host{HOST, [this](framework::App&) { return host; }};
};

// A question answered from one read: the whole turn, in order.
TEST_F(AgentTurn, ReadAndAnswer) {
    plans({plan_of({step("list_issues", {{"state", "open"}}, "open issues")}), "[]"});
    auto r = turn();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Issue #7: Login fails");

    EXPECT_EQ(stages(), (Strings{"connecting: github", "planning: working out what to read", "reading: open issues",
                                 "planning: working out what to do with that", "composing: polish"}));
    EXPECT_EQ(pills(), (std::vector<PillStep>{{"transcribing", "(null)"},
                                              {"polishing", "github"},
                                              {"polishing", "working out what to read"},
                                              {"polishing", "open issues"},
                                              {"polishing", "working out what to do with that"},
                                              {"polishing", "polish"},
                                              {"applied", "Issue #7: Login fails"}}));
    EXPECT_EQ(event_names().front(), "pill:state");
    EXPECT_EQ(events("intent:classified").size(), 1u);

    const auto calls = host->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].key.starts_with("hf-") && calls[0].key.ends_with(":0")) << calls[0].key;
    EXPECT_EQ(calls[0].args, (Json{{"state", "open"}}));

    // The second plan saw the first round's result; the composer saw it too.
    const auto planner = polish_bodies("planner");
    ASSERT_EQ(planner.size(), 2u);
    EXPECT_NE(planner[1].at("text").get<std::string>().find(
                  "- github.list_issues (state=open) returned: {\"items\":[{\"number\":7,\"title\":\"Login fails\"}]}"),
              std::string::npos);
    const auto composer = polish_bodies("composer");
    ASSERT_EQ(composer.size(), 1u);
    EXPECT_NE(composer[0].at("text").get<std::string>().find("--- READ github.list_issues (state=open)\n"),
              std::string::npos);

    const auto history = history_entries();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].app, "Hands-free");
    EXPECT_EQ(history[0].raw, "what are my open github issues");

    EXPECT_TRUE(logged("[handsfree] 3 tools offered (1 read, 1 write, 1 irreversible)"));
    EXPECT_TRUE(logged("[handsfree] request: \"what are my open github issues\""));
    EXPECT_TRUE(logged("[handsfree] invoke github.list_issues (state=open) (risk Read, writes false)"));
    EXPECT_TRUE(logged("[handsfree] planner had nothing more to do after round 1"));
    EXPECT_TRUE(logged("[handsfree] composing for destination 'default'"));
}

// The gates before anything is uploaded, in their order.
TEST_F(AgentTurn, Gates) {
    change_settings([](settings::Settings& s) { s.voice.connectors = false; });
    host->speech = SpeechStats{};  // silence: the settings gate still comes first
    ASSERT_TRUE(turn());
    EXPECT_EQ(last_pill(), (PillStep{"error", "Turn on Connectors to use hands-free"}));
    change_settings([](settings::Settings& s) { s.voice.connectors = true; });

    struct Case {
        std::size_t trimmed;
        SpeechStats stats;                    // voiced_ms, peak, noise, ratio, variation
        std::optional<std::string> nospeech;  // the detail; nothing when it is speech
    };
    const std::vector<Case> cases = {
        {3999, {500, 0.02F, 0.001F, 20, 1}, "noise"},         {3999, {500, 0.01F, 0.001F, 20, 1}, "(null)"},
        {8000, {100, 0.3F, 0.01F, 30, 1}, "noise"},           {8000, {140, 0.3F, 0.01F, 5.0F, 0.2F}, "noise"},
        {8000, {140, 0.3F, 0.01F, 5.0F, 0.4F}, std::nullopt}, {8000, {140, 0.3F, 0.01F, 6.5F, 0.2F}, std::nullopt},
        {8000, {140, 0.015F, 0.001F, 15, 1}, "noise"},
    };
    plans({"[]"});
    for (const auto& c : cases) {
        host->speech = c.stats;
        host->trimmed_to = c.trimmed;
        const std::size_t uploads = service.count("POST", AccountService::STT);
        ASSERT_TRUE(turn());
        if (c.nospeech) {
            EXPECT_EQ(last_pill(), (PillStep{"nospeech", *c.nospeech})) << c.trimmed << " " << c.stats.peak;
            EXPECT_EQ(service.count("POST", AccountService::STT), uploads);
        } else {
            EXPECT_EQ(service.count("POST", AccountService::STT), uploads + 1);
        }
    }
}

TEST_F(AgentTurn, EarlyEnds) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        PillStep pill;
    };
    const std::vector<Case> cases = {
        {"transcription fails",
         [&] { service.answer("POST", AccountService::STT, Reply::status_only(500)); },
         {"error", "CorvoLin couldn't transcribe that \xe2\x80\x94 please try again"}},
        {"empty transcript", [&] { transcript("   "); }, {"nospeech", "(null)"}},
        {"control lane",
         [&] { transcript("undo that"); },
         {"error", "That's a dictation command \xe2\x80\x94 use the dictate key"}},
        {"needs authorisation",
         [&] {
             host->healths["github"] = {Health::State::needs_auth, "token expired"};
         },
         {"error", "reconnect github \xe2\x80\x94 token expired"}},
        {"unreachable and not configured",
         [&] {
             transcript("check github and slack");
             host->healths["github"] = {Health::State::unreachable, "no \"route\""};
             host->healths["slack"] = {Health::State::not_configured, ""};
         },
         {"error", "github unavailable (Unreachable { reason: \"no \\\"route\\\"\" }); slack isn't connected yet"}},
        {"catalog fails",
         [&] {
             host->catalogs["github"] = std::unexpected(ToolError{false, "Couldn't reach github"});
         },
         {"error", "Couldn't reach github"}},
        {"no tools",
         [&] { host->catalogs["github"] = std::vector<Tool>{}; },
         {"error", "No tools on those connectors"}},
        {"planner fails",
         [&] { service.polish_by_prompt("planner", std::vector<Reply>{Reply::status_only(500)}); },
         {"error", "Couldn't plan that \xe2\x80\x94 try being more specific"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults();
        c.arrange();
        const std::size_t calls = host->calls().size();
        auto r = turn();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "");
        EXPECT_EQ(last_pill(), c.pill);
        EXPECT_EQ(host->calls().size(), calls) << "no tool was called";
    }
    EXPECT_EQ(lines_starting("[handsfree] transcribe failed: ", true).size(), 1u);
    EXPECT_EQ(lines_starting("[handsfree] planning failed: polish HTTP", true).size(), 1u);
    EXPECT_TRUE(history_entries().empty());
}

// Turns that paste the polished words alone, and why.
TEST_F(AgentTurn, WordsAlone) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string reason;
        std::string pasted;
    };
    const std::vector<Case> cases = {
        {"no connector named", [&] { transcript("hello there"); }, "no connector referred to", "The words, polished."},
        {"empty plan", [&] { plans({"[]"}); }, "empty plan", "The words, polished."},
        {"only an invented step", [&] { plans({plan_of({step("close_everything")})}); }, "no findings",
         "The words, polished."},
        {"blank answer", [&] { service.polish_by_prompt("composer", Strings{"  "}); }, "compose failed",
         "The words, polished."},
        {"polish fails too",
         [&] {
             plans({"[]"});
             service.polish_by_prompt("profile", std::vector<Reply>{Reply::status_only(503)});
         },
         "empty plan", "what are my open github issues"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults();
        c.arrange();
        lines.clear();
        auto r = turn();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.pasted);
        EXPECT_TRUE(logged("[handsfree] no tool data (" + c.reason + ") \xe2\x80\x94 delivering the words alone"));
    }
    EXPECT_TRUE(logged("[handsfree] Couldn't work out what to look up \xe2\x80\x94 try naming the repo or channel"));
    EXPECT_EQ(history_entries().back().app, "Hands-free");
}

TEST_F(AgentTurn, Rounds) {
    const std::string list = step("list_issues");
    const std::string failing = step("list_issues", {{"state", "broken"}});
    host->answer = [](const FakeHost::Call& c) -> std::expected<Json, ToolError> {
        if (c.args.contains("state") && c.args["state"] == "broken")
            return std::unexpected(ToolError{false, "github couldn't do that"});
        if (c.args.contains("state") && c.args["state"] == "locked")
            return std::unexpected(ToolError{true, "github needs you to sign in again"});
        if (c.tool == "create_issue") return Json{{"number", 41}};
        return Json{{"items", Json::array()}};
    };
    const auto keep_answer = host->answer;
    struct Case {
        std::string what;
        Strings plans;
        Strings key_ends;  // of the tool calls, in order
        std::size_t planner_calls;
        std::string log;  // one line the turn must print
        bool pasted;
    };
    const std::vector<Case> cases = {
        {"eight steps: six considered",
         {plan_of({list, list, list, list, list, list, list, list}), "[]"},
         {":0", ":1", ":2", ":3", ":4", ":5"},
         2,
         "[handsfree] planner had nothing more to do after round 1",
         true},
        {"an invented step keeps its index",
         {plan_of({step("nope"), list}), "[]"},
         {":1"},
         2,
         "[handsfree] rejected invented step github/nope",
         true},
        {"the ceiling",
         {plan_of({list})},
         {":0", ":0", ":0", ":0"},
         4,
         "[handsfree] stopping after round 4 (ceiling 4) \xe2\x80\x94 read 4 thing(s), wrote nothing",
         true},
        {"a failing continuation",
         {plan_of({list}), "not a plan"},
         {":0"},
         2,
         "[handsfree] continuation failed after round 1: unparseable plan: ",
         true},
        {"an action ends the rounds",
         {plan_of({step("create_issue", {{"title", "Fix"}})})},
         {":0"},
         1,
         "[handsfree] done after round 1: something was written",
         true},
        {"a failing read is reported",
         {plan_of({failing}), "[]"},
         {":0"},
         2,
         "[handsfree] planner had nothing more to do after round 1",
         true},
        {"needs authorisation in round 2",
         {plan_of({list}), plan_of({step("list_issues", {{"state", "locked"}})})},
         {":0", ":0"},
         2,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults();
        host->answer = keep_answer;
        plans(c.plans);
        const std::size_t calls_before = host->calls().size();
        const std::size_t plans_before = polish_bodies("planner").size();
        const std::size_t composed_before = polish_bodies("composer").size();
        lines.clear();
        auto r = turn();
        ASSERT_TRUE(r) << r.error();
        const auto calls = host->calls();
        Strings ends;
        for (std::size_t i = calls_before; i < calls.size(); ++i)
            ends.push_back(calls[i].key.substr(calls[i].key.find(':')));
        EXPECT_EQ(ends, c.key_ends);
        EXPECT_EQ(polish_bodies("planner").size() - plans_before, c.planner_calls);
        if (!c.log.empty()) {
            const auto all = lines.all_lines();
            EXPECT_TRUE(std::ranges::any_of(all, [&](const std::string& l) { return l.substr(5).starts_with(c.log); }))
                << c.log;
        }
        EXPECT_EQ(polish_bodies("composer").size() - composed_before, c.pasted ? 1u : 0u);
        if (c.pasted) {
            EXPECT_EQ(*r, "Issue #7: Login fails");
        } else {
            EXPECT_EQ(*r, "");
            EXPECT_EQ(last_pill(), (PillStep{"error", "github needs you to sign in again \xe2\x80\x94 reconnect it"}));
        }
    }
    // The failed read and the proven action as the composer saw them.
    const auto composed = polish_bodies("composer");
    std::string all;
    for (const Json& b : composed) all += b.at("text").get<std::string>();
    EXPECT_NE(all.find("--- ACTION github.create_issue (title=Fix) (CONFIRMED: 41)\n"), std::string::npos);
    EXPECT_NE(all.find("--- READ github.list_issues (state=broken) (FAILED)\ntool description: List issues\n"
                       "result:\n\"github couldn't do that\"\n"),
              std::string::npos);
}

// Reads run, the irreversible step waits; "confirm" runs it.
TEST_F(AgentTurn, HoldThenConfirm) {
    plans({plan_of({step("list_issues"), step("list_issues", {{"state", "closed"}}),
                    step("merge_pull_request", {{"pullNumber", 12}})})});
    auto r = turn();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Issue #7: Login fails") << "the reads are answered at once";
    EXPECT_EQ(polish_bodies("planner").size(), 1u) << "no continuation after a hold";
    EXPECT_EQ(host->call_lines().size(), 2u);
    const auto waiting = held();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].description, "merge pull request (pullNumber=12)");
    EXPECT_EQ(waiting[0].arguments, (Json{{"pullNumber", 12}}));
    const auto p = pills();
    EXPECT_NE(std::find(p.begin(), p.end(),
                        PillStep{"error",
                                 "Say \"confirm\" to merge pull request (pullNumber=12) \xe2\x80\x94 it can't "
                                 "be undone"}),
              p.end());
    EXPECT_TRUE(
        logged("[handsfree] holding irreversible step github.merge_pull_request (pullNumber=12) for "
               "confirmation"));

    // A confirmation is honoured whatever its punctuation; others are requests.
    for (const char* not_yes : {"yes please do it", "confirm that"}) {
        transcript(not_yes);
        plans({"[]"});
        ASSERT_TRUE(turn());
        EXPECT_EQ(held().size(), 1u) << not_yes;
    }
    transcript("Yes, go ahead!");
    service.polish_by_prompt("composer", Strings{"Merged #12."});
    r = turn();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Merged #12.");
    EXPECT_TRUE(held().empty());
    const auto calls = host->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].tool, "merge_pull_request");
    EXPECT_TRUE(calls[2].key.starts_with("hf-confirm-") && calls[2].key.ends_with(":0")) << calls[2].key;
    EXPECT_NE(
        polish_bodies("composer")
            .back()
            .at("text")
            .get<std::string>()
            .find("SPOKEN REQUEST:\nYes, go ahead!\n\nDATA READ FROM TOOLS:\n--- ACTION github.merge_pull_request "
                  "(pullNumber=12) (UNCONFIRMED"),
        std::string::npos);
    EXPECT_EQ(events("intent:classified").size(), 4u) << "a confirmation is classified all the same";

    transcript("Go-ahead and do it.");
    ASSERT_TRUE(turn());
    EXPECT_EQ(last_pill(), (PillStep{"error", "Nothing to confirm"}));
}

// Some picked connectors are not ready: the turn goes on with the others.
// Without facts, an empty plan about repository work names the missing
// username (only in the log).
TEST_F(AgentTurn, PartlyReadyAndEmptyPlans) {
    transcript("check the linear issues and slack");
    host->connectors = {{"linear", true}, {"slack", true}};
    host->healths["slack"] = {Health::State::disabled, "switched off"};
    host->catalogs["linear"] = std::vector<Tool>{tool("linear", "list_issues", Risk::read)};
    plans({"[]"});
    ASSERT_TRUE(turn());
    EXPECT_EQ(stages().front(), "connecting: slack + linear");
    EXPECT_TRUE(
        logged("[handsfree] proceeding with [\"linear\"]; skipped: slack unavailable (Disabled { reason: "
               "\"switched off\" })"));
    EXPECT_TRUE(
        logged("[handsfree] Couldn't work out which repo \xe2\x80\x94 add your GitHub username in Connectors "
               "\xe2\x86\x92 Configure"));
    EXPECT_TRUE(lines_starting("[handsfree] grounded: ").empty());

    // With facts the other message is logged.
    lines.clear();
    transcript("check the linear issues for Phoenix");
    ASSERT_TRUE(turn());
    EXPECT_TRUE(
        logged("[handsfree] grounded: - \"Phoenix\" appeared in the request and MIGHT name something in one of "
               "these tools \xe2\x80\x94 but may equally be a person, a product or a place. Do not treat a "
               "capitalised word as an identifier unless the request makes that unambiguous; prefer a "
               "configured default above."));
    EXPECT_TRUE(logged("[handsfree] Couldn't work out what to look up \xe2\x80\x94 try naming the repo or channel"));
}

// A selection the plan used as content is not pasted over.
TEST_F(AgentTurn, SelectionUsed) {
    {
        auto holder = app().try_state<DictationContext>();
        std::lock_guard lock(holder->mutex);
        holder->captured.caret = caret::Caret{"AXTextArea", "", "  the stack trace  ", "", false};
    }
    plans({plan_of({step("create_issue", {{"title", "Crash"}, {"body", "Seen:\n{{SELECTION}}"}})})});
    struct Case {
        std::string answer;
        std::string detail;
    };
    for (const Case& c :
         {Case{"Created the issue.\r\nDetails follow", "Created the issue."}, Case{"Filed it.", "Filed it."}}) {
        service.polish_by_prompt("composer", Strings{c.answer});
        const std::size_t posts = keys.posts().size();
        auto r = turn();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "");
        EXPECT_EQ(last_pill(), (PillStep{"applied", c.detail}));
        EXPECT_EQ(keys.posts().size(), posts) << "nothing pasted";
    }
    EXPECT_EQ(host->calls().back().args.at("body"), "Seen:\nthe stack trace");
    EXPECT_TRUE(logged("[handsfree] 15 chars selected \xe2\x80\x94 available as content"));
    EXPECT_TRUE(logged("[handsfree] selection was used as content \xe2\x80\x94 not pasting over it"));
}

// The program's own host as the shell installs it: the held-steps list is
// managed, and a connector without a session is reported as not connected.
TEST(AgentWiring, ShellInstallsTheProgramHost) {
    framework::testing::HeadlessApp headless;
    agent_host::install(headless.app());
    EXPECT_NE(headless.app().try_state<Pending>(), nullptr);
    const std::shared_ptr<Host> host = HOST(headless.app());
    ASSERT_NE(std::dynamic_pointer_cast<agent_host::ProgramHost>(host), nullptr);
    HOST.set(nullptr);
    const auto& registry = host->registry();
    ASSERT_FALSE(registry.empty());
    const auto github = std::ranges::find(registry, std::string("github"), &ConnectorInfo::id);
    ASSERT_NE(github, registry.end());
    EXPECT_EQ(github->arg_defaults, (Strings{"owner", "repo"}));
    ASSERT_TRUE(github->name_resolver);
    EXPECT_EQ(github->name_resolver->query_template, "{} in:name");
    EXPECT_EQ(pick_connectors("what are my open issues", "", {"github"}, registry), Strings{"github"});
}

class AgentConfirm : public AgentTurn {
public:
    PendingAction action(std::string tool_name, Json args, std::uint64_t held_at, bool uses_selection = false) {
        std::string description = tool_name;
        std::ranges::replace(description, '_', ' ');
        return {"github", tool_name, args, held_at, description + " " + describe_args(args), uses_selection};
    }
    Result hold(std::vector<PendingAction> actions) {
        return hold_for_confirmation(app(), *host, std::move(actions), {}, "merge it", profiles::by_id("default"),
                                     false, 0);
    }
    Result confirm() { return run_confirmed(app(), *host, "confirm", profiles::by_id("default"), 0); }
};

TEST_F(AgentConfirm, Expiry) {
    const std::uint64_t now = clk::now_ms();
    struct Case {
        std::uint64_t held_at;
        bool runs;
    };
    for (const Case& c : {Case{now - 90'000, true}, Case{now - 90'001, false}, Case{now + 5'000, true}}) {
        ASSERT_TRUE(hold({action("create_issue", {{"title", "A"}}, c.held_at)}));
        const std::size_t calls = host->calls().size();
        ASSERT_TRUE(confirm());
        EXPECT_EQ(host->calls().size(), calls + (c.runs ? 1 : 0)) << now - c.held_at;
        if (!c.runs) {
            EXPECT_EQ(last_pill(), (PillStep{"error", "That expired \xe2\x80\x94 say what you want again"}));
        }
        ASSERT_TRUE(confirm());
        EXPECT_EQ(last_pill(), (PillStep{"error", "Nothing to confirm"}));
    }
}

TEST_F(AgentConfirm, TwoStepsInOrder) {
    const std::uint64_t now = clk::now_ms();
    ASSERT_TRUE(hold({action("merge_pull_request", {{"pullNumber", 1}}, now)}));
    // A new hold replaces the list that waits.
    ASSERT_TRUE(hold({action("merge_pull_request", {{"pullNumber", 2}}, now),
                      action("create_issue", {{"title", "Follow-up"}}, now)}));
    EXPECT_EQ(last_pill(), (PillStep{"error",
                                     "Say \"confirm\" to merge pull request (pullNumber=2), then create issue "
                                     "(title=Follow-up) \xe2\x80\x94 it can't be undone"}));
    EXPECT_TRUE(host->calls().empty());
    host->answer = [](const FakeHost::Call& c) -> std::expected<Json, ToolError> {
        if (c.tool == "create_issue") return std::unexpected(ToolError{false, "github refused"});
        return Json{{"merged", true}};
    };
    auto r = confirm();
    ASSERT_TRUE(r) << r.error();
    const auto calls = host->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (Json{{"pullNumber", 2}}));
    EXPECT_TRUE(calls[0].key.starts_with("hf-confirm-") && calls[0].key.ends_with(":0"));
    EXPECT_TRUE(calls[1].key.ends_with(":1"));
    EXPECT_NE(polish_bodies("composer")
                  .back()
                  .at("text")
                  .get<std::string>()
                  .find("--- ACTION github.create_issue (title=Follow-up) (FAILED)\ntool description: Create an issue\n"
                        "result:\n\"github refused\"\n"),
              std::string::npos);
    EXPECT_TRUE(logged("[handsfree] confirmed action failed: github refused", true));
    EXPECT_TRUE(logged("[handsfree] CONFIRMED github.merge_pull_request (pullNumber=2)"));
}

// Every held step is checked before the first runs: an irreversible first
// step must not go ahead when the second can no longer.
TEST_F(AgentConfirm, NothingRunsWhenAStepCannot) {
    const std::uint64_t now = clk::now_ms();
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string pill;
    };
    const std::vector<Case> cases = {
        {"second tool gone", [&] { host->catalogs["github"]->pop_back(); }, "That action is no longer available"},
        {"connector unreachable",
         [&] {
             host->catalogs["atlassian"] = std::unexpected(ToolError{false, "Couldn't reach atlassian"});
         },
         "Couldn't reach that connector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults();
        c.arrange();
        PendingAction second = action("merge_pull_request", {{"pullNumber", 3}}, now);
        if (c.what == "connector unreachable") second.connector = "atlassian";
        ASSERT_TRUE(hold({action("create_issue", {{"title", "A"}}, now), second}));
        ASSERT_TRUE(confirm());
        EXPECT_EQ(last_pill(), (PillStep{"error", c.pill}));
        EXPECT_TRUE(host->calls().empty());
        EXPECT_TRUE(held().empty());
    }
}

TEST_F(AgentConfirm, SelectionNotPasted) {
    ASSERT_TRUE(hold({action("create_issue", {{"body", "selected words"}}, clk::now_ms(), true)}));
    service.polish_by_prompt("composer", Strings{"Opened issue #41.\nMore"});
    const std::size_t posts = keys.posts().size();
    auto r = confirm();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(last_pill(), (PillStep{"applied", "Opened issue #41."}));
    EXPECT_EQ(keys.posts().size(), posts);
}

}  // namespace agent_turn_test
