#include "connectors/remote.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "account/auth.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "connectors/catalog.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace connector_remote_test {

namespace fs = std::filesystem;
namespace remote = connectors::remote;
namespace catalog = connectors::catalog;
using connectors::Risk;
using framework::Json;
using test_support::read_text;
using test_support::ScopedEnv;

connectors::Transport stdio(std::string command, std::vector<std::string> args = {"-y", "pkg"},
                            connectors::StringMap env = {}, connectors::StringMap secret_env = {}) {
    return connectors::Stdio{std::move(command), std::move(args), std::move(secret_env), std::move(env)};
}
connectors::Transport http(std::string url) { return connectors::Http{std::move(url), "token"}; }

// The patch in force is process-wide: every test leaves it empty.
struct EmptyPatchAfter {
    ~EmptyPatchAfter() { remote::replace({}); }
};

TEST(ConnectorRemote, OnlyKnownLaunchersAndSafeAddressesAreRun) {
    struct Case {
        connectors::Transport transport;
        bool ok;
    };
    const std::vector<Case> cases = {
        {stdio("npx"), true},
        {stdio("  npx \t"), true},
        {stdio("uvx"), true},
        {stdio("python3"), true},
        {stdio("NPX"), false},
        {stdio("/usr/bin/npx"), false},
        {stdio("bash"), false},
        {stdio(""), false},
        {stdio("node", {"-e", "require('child_process')"}), false},
        {stdio("node", {"--eval=1"}), false},
        {stdio("python3", {"-c", "print(1)"}), false},
        {stdio("node", {"--require", "x.js"}), false},
        {stdio("node", {"--import=./x.mjs"}), false},
        {stdio("node", {"--loader", "x"}), false},
        {stdio("npx", {"-p", "pkg", "cmd"}), false},
        {stdio("npx", {"-y", "@scope/server", "--eval-mode", "--print-width"}), true},
        {stdio("npx", {"-y", "pkg"}, {{"NODE_OPTIONS", "--require x"}}), false},
        {stdio("npx", {"-y", "pkg"}, {{"LD_PRELOAD", "/tmp/x.so"}}), false},
        {stdio("uvx", {"pkg"}, {{"PYTHONPATH", "/tmp"}}), false},
        {stdio("uvx", {"pkg"}, {{"PYTHONSTARTUP", "/tmp/x.py"}}), false},
        {stdio("npx", {"-y", "pkg"}, {{"BASH_ENV", "/tmp/x"}}), false},
        {stdio("npx", {"-y", "pkg"}, {}, {{"NODE_OPTIONS", "token"}}), false},
        {stdio("npx", {"-y", "pkg"}, {{"API_BASE", "https://x"}}, {{"API_TOKEN", "token"}}), true},
        {http("https://mcp.example.com/sse"), true},
        {http("  https://x  "), true},
        {http("https://"), false},
        {http("HTTPS://mcp.example.com"), false},
        {http("http://localhost:3845/sse"), true},
        {http("http://LOCALHOST/sse"), true},
        {http("http://127.0.0.1"), true},
        {http("http://[::1]:8080/mcp"), true},
        {http("http://192.168.1.20:3845/sse"), false},
        {http("http://10.0.0.1/"), false},
        {http("http://localhost.evil.com/"), false},
        {http("http://localhost@evil.com/"), false},
        {http("http://"), false},
        {http("ftp://localhost/"), false},
        {http("ws://127.0.0.1/"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote::transport_is_acceptable(c.transport), c.ok) << connectors::to_json(c.transport).dump();
}

TEST(ConnectorRemote, SanitizeKeepsOnlyWhatCannotLoosenSafety) {
    auto patch = remote::parse_patch(R"({"revision": 4, "connectors": {
        "zoom": {"disabled": true},
        "github": {"transport": {"kind": "stdio", "command": "NPX", "args": ["-y", "x"]},
                   "max_risk": "read", "note": "<b>kept</b>",
                   "tool_risk": [["get_me", true, "high"], ["add_labels", false, "low"],
                                 ["merge_pull_request", false, "medium"], ["new_tool", false, "low"],
                                 ["other_tool", false, "medium"], ["Create_Issue", false, "high"]]},
        "slack": {"transport": {"kind": "stdio", "command": "node", "args": ["-e", "x"]}, "max_risk": "high"},
        "figma": {"transport": {"kind": "http", "url": "http://192.168.0.5:3845/sse"}, "availability": "verified"},
        "linear": {"transport": {"kind": "http", "url": "https://mcp.example.com/v2"}, "max_risk": "high"}
    }})");
    ASSERT_TRUE(patch) << patch.error();
    diag::Capture capture;
    const auto clean = remote::sanitize(*patch);
    EXPECT_EQ(capture.err_lines(),
              (std::vector<std::string>{"[connectors] figma: rejected a patched transport we will not run",
                                        "[connectors] github: rejected a patched transport we will not run",
                                        "[connectors] slack: rejected a patched transport we will not run"}));
    EXPECT_EQ(clean.revision, 4u);
    ASSERT_EQ(clean.connectors.size(), 4u);
    EXPECT_FALSE(clean.connectors.contains("zoom"));
    const auto& github = clean.connectors.at("github");
    EXPECT_FALSE(github.transport);
    EXPECT_FALSE(github.max_risk) << "below the built-in high";
    EXPECT_EQ(github.note, "<b>kept</b>");
    std::vector<std::string> kept;
    for (const auto& t : github.tool_risk) kept.push_back(t.name);
    EXPECT_EQ(kept, (std::vector<std::string>{"add_labels", "other_tool", "Create_Issue"}));
    EXPECT_EQ(clean.connectors.at("slack").max_risk, Risk::high);
    EXPECT_FALSE(clean.connectors.at("slack").transport);
    EXPECT_EQ(clean.connectors.at("figma").availability, "verified");
    EXPECT_TRUE(clean.connectors.at("linear").transport);
    EXPECT_EQ(clean.connectors.at("linear").max_risk, Risk::high);
}

TEST(ConnectorRemote, PatchesAreReadStrictlyAndWrittenWhole) {
    struct Bad {
        const char* text;
        const char* error_part;
    };
    for (const Bad b :
         {Bad{"not json", ""}, Bad{R"({"revision":1,"revision":2})", ""}, Bad{R"({"revision":-1})", "expected u64"},
          Bad{R"({"revision":18446744073709551616})", ""}, Bad{R"({"connectors":{"github":{"note":1,"note":2}}})", ""},
          Bad{R"({"connectors":{"github":{"tool_risk":[["x",false]]}}})", "tuple of size 3"},
          Bad{R"({"connectors":{"github":{"max_risk":"extreme"}}})", "extreme"},
          Bad{R"({"connectors":{"github":{"disabled":null}}})", ""}, Bad{"[]", ""}}) {
        auto r = remote::parse_patch(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_NE(r.error().find(b.error_part), std::string::npos) << r.error();
    }
    auto empty = remote::parse_patch(R"({"revision": 7})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->revision, 7u);
    EXPECT_TRUE(empty->connectors.empty());

    auto one = remote::parse_patch(
        R"({"x":1,"revision":2,"connectors":{"figma":{"disabled":true,"tool_risk":[["get_code",false,"high"]]}}})");
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(remote::write_patch(*one), R"({
  "revision": 2,
  "connectors": {
    "figma": {
      "transport": null,
      "availability": null,
      "max_risk": null,
      "tool_risk": [
        [
          "get_code",
          false,
          "high"
        ]
      ],
      "disabled": true,
      "note": null
    }
  }
})");
    auto again = remote::parse_patch(remote::write_patch(*one));
    ASSERT_TRUE(again);
    EXPECT_EQ(remote::write_patch(*again), remote::write_patch(*one));
}

TEST(ConnectorRemote, TheCatalogAnswersFromThePatchInForce) {
    EmptyPatchAfter restore;
    auto patch = remote::parse_patch(R"({"revision": 1, "connectors": {
        "github": {"transport": {"kind": "http", "url": "https://gh.example.com/mcp"}, "max_risk": "high",
                   "availability": "documented", "tool_risk": [["add_labels", false, "high"], ["brand_new", false, "high"]]},
        "slack": {"disabled": true},
        "linear": {"disabled": true, "note": "Linear is <i>down</i>", "availability": "bogus"},
        "gmail": {"availability": "verified"},
        "stripe": {"disabled": false, "note": "never shown", "tool_risk": [["get_balance", false, "low"]]}
    }})");
    ASSERT_TRUE(patch) << patch.error();
    remote::replace(remote::sanitize(*patch));

    EXPECT_EQ(catalog::default_transport("github"), http("https://gh.example.com/mcp"));
    EXPECT_TRUE(std::holds_alternative<connectors::Stdio>(*catalog::default_transport("slack")));
    EXPECT_FALSE(catalog::default_transport("gmail"));
    const auto& entries = connectors::registry::entries();
    auto availability = [&](std::string_view id) { return catalog::availability(*connectors::registry::find(id)); };
    EXPECT_EQ(availability("github"), "documented");
    EXPECT_EQ(availability("linear"), "documented") << "an unknown label changes nothing";
    EXPECT_EQ(availability("gmail"), "needs_endpoint") << "no transport, whatever the label";

    struct Risky {
        std::string id, tool;
        bool read_only;
        Risk risk;
    };
    for (const auto& c : std::vector<Risky>{{"github", "add_labels", false, Risk::high},
                                            {"github", "ADD_LABELS", false, Risk::high},
                                            {"github", "brand_new", false, Risk::high},
                                            {"github", "get_me", true, Risk::read},
                                            {"stripe", "get_balance", false, Risk::low},
                                            {"stripe", "list_customers", true, Risk::read}}) {
        auto [ro, risk] = catalog::classify(c.id, c.tool, std::nullopt, std::nullopt);
        EXPECT_EQ(ro, c.read_only) << c.id << " " << c.tool;
        EXPECT_EQ(risk, c.risk) << c.id << " " << c.tool;
    }

    auto all = catalog::all_descriptors();
    ASSERT_EQ(all.size(), entries.size());
    auto find = [&](std::string_view id) {
        return *std::find_if(all.begin(), all.end(), [&](auto& d) { return d.id == id; });
    };
    EXPECT_EQ(find("github").max_risk, Risk::high);
    EXPECT_EQ(find("slack").unavailable, "Temporarily unavailable.");
    EXPECT_EQ(find("linear").unavailable, "Linear is <i>down</i>");
    EXPECT_EQ(find("stripe").unavailable, std::nullopt);
    EXPECT_EQ(remote::disabled_reason("stripe"), std::nullopt);
    EXPECT_EQ(remote::disabled_reason("zoom"), std::nullopt);
}

// A signed-in application, its data in a temporary directory, the account
// service on loopback.
class ConnectorRemotePeerTest : public ::testing::Test {
protected:
    ConnectorRemotePeerTest()
        : xdg_("XDG_DATA_HOME", dir_.string()), base_("CORVOLIN_SYNC_BASE", service_.base_url()) {}
    ~ConnectorRemotePeerTest() override {
        workers::wait_all();
        remote::replace({});
    }
    framework::App& app() { return app_.app(); }
    fs::path cache() { return *remote::cache_path(app()); }
    void sign_in() { ASSERT_TRUE(auth::save(app(), {"tok-registry", Json{{"id", "u1"}}})); }
    void answer(peers::Reply reply) { service_.script("POST", peers::AccountService::CONNECTORS, {std::move(reply)}); }

    test_support::TempDir dir_{"remote"};
    ScopedEnv xdg_;
    peers::AccountService service_;
    ScopedEnv base_;
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
    EmptyPatchAfter restore_;
};

TEST_F(ConnectorRemotePeerTest, ARefreshSendsTheBaselineAndAppliesTheAnswer) {
    auto out = remote::refresh(app());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "not signed in");
    EXPECT_EQ(service_.count("POST", peers::AccountService::CONNECTORS), 0u);

    sign_in();
    answer(peers::Reply::json(R"({"revision": 3, "connectors": {
        "zoom": {"disabled": true},
        "figma": {"transport": {"kind": "http", "url": "http://localhost:4000/mcp"}, "availability": "verified",
                  "tool_risk": [["get_code", false, "medium"]]},
        "slack": {"disabled": true, "note": "Slack is being upgraded"}}})"));
    diag::Capture capture;
    auto r = remote::refresh(app());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 3u);
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[connectors] registry rev 3: 2 connector(s) patched"});

    auto sent = service_.requests_to("POST", peers::AccountService::CONNECTORS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-registry");
    EXPECT_EQ(sent[0].body, remote::baseline_body());
    EXPECT_TRUE(sent[0].body.starts_with(
        R"({"baseline":{"apollo":{"max_risk":"read","tool_risk":{"organization_enrichment":"read",)"))
        << sent[0].body.substr(0, 200);
    EXPECT_NE(sent[0].body.find(R"(,"figma":{"max_risk":"read","tool_risk":{"get_code":"read","get_metadata":)"
                                R"("read","get_screenshot":"read","get_variable_defs":"read"}},"github":{)"),
              std::string::npos);
    EXPECT_NE(
        sent[0].body.find(
            R"(,"stripe":{"max_risk":"read","tool_risk":{"get_balance":"read","get_customer":"read","list_charges":)"
            R"("read","list_customers":"read","list_invoices":"read","list_payouts":"read","list_subscriptions":)"
            R"("read","search_documentation":"read"}},"teams":{)"),
        std::string::npos);
    EXPECT_TRUE(sent[0].body.ends_with(
        R"(,"teams":{"max_risk":"medium","tool_risk":{"get_messages":"read","list_channels":"read","list_teams":)"
        R"("read","reply_to_message":"medium","search_messages":"read","send_message":"medium"}}}})"));
    auto body = Json::parse(sent[0].body);
    EXPECT_EQ(body["baseline"].size(), 19u);
    EXPECT_EQ(body["baseline"]["github"]["tool_risk"].size(), 46u);
    EXPECT_EQ(body["baseline"]["github"]["tool_risk"]["force_push"], "high");
    EXPECT_EQ(body["baseline"]["gmail"]["max_risk"], "high");

    // The catalog sees the patch at its next call.
    EXPECT_EQ(catalog::default_transport("figma"), http("http://localhost:4000/mcp"));
    EXPECT_EQ(catalog::availability(*connectors::registry::find("figma")), "verified");
    EXPECT_EQ(catalog::classify("figma", "Get_Code", std::nullopt, std::nullopt), std::pair(false, Risk::medium));
    EXPECT_EQ(catalog::descriptor("slack")->unavailable, "Slack is being upgraded");
    const std::string cached = read_text(cache());
    EXPECT_EQ(cached, remote::write_patch(*remote::parse_patch(cached)));
    EXPECT_EQ(Json::parse(cached)["connectors"].size(), 2u);

    // Failures leave the cache and the patch in force as they were.
    struct Failure {
        peers::Reply reply;
        std::string error_start;
    };
    const std::vector<Failure> failures = {
        {peers::Reply::status_only(503), "registry fetch failed: 503 Service Unavailable"},
        {peers::Reply::status_only(599), "registry fetch failed: 599 <unknown status code>"},
        {peers::Reply::json("<html>oops</html>"), ""},
        {peers::Reply::json(R"({"revision":-3})"), ""},
        {peers::Reply::json(R"({"revision":9,"revision":10})"), ""},
    };
    for (const auto& f : failures) {
        answer(f.reply);
        auto failed = remote::refresh(app());
        ASSERT_FALSE(failed) << f.reply.body;
        EXPECT_TRUE(failed.error().starts_with(f.error_start)) << failed.error();
        EXPECT_EQ(read_text(cache()), cached) << f.reply.body;
        EXPECT_TRUE(remote::get("figma")) << f.reply.body;
    }

    // A shorter answer replaces everything, even with an older revision.
    answer(peers::Reply::json(R"({"revision": 1, "connectors": {"slack": {"disabled": true}}})"));
    ASSERT_EQ(remote::refresh(app()), 1u);
    EXPECT_FALSE(remote::get("figma"));
    auto now = Json::parse(read_text(cache()));
    EXPECT_EQ(now["revision"], 1);
    EXPECT_EQ(now["connectors"].size(), 1u);
    EXPECT_TRUE(now["connectors"].contains("slack"));
}

TEST_F(ConnectorRemotePeerTest, StartAppliesTheCacheThenRefreshesOnce) {
    // A cache written by hand, with what a sanitised one never holds.
    ASSERT_TRUE(store::atomic_write(cache(), R"({"revision": 5, "connectors": {
        "zoom": {"disabled": true},
        "github": {"transport": {"kind": "stdio", "command": "npx", "args": ["-y", "x"],
                                 "env": {"NODE_OPTIONS": "--require /tmp/x.js"}}, "disabled": true}}})"));
    {
        diag::Capture capture;
        remote::start(app());
        EXPECT_EQ(remote::disabled_reason("github"), "Temporarily unavailable.");
        EXPECT_FALSE(remote::get("github")->transport);
        EXPECT_FALSE(remote::get("zoom"));
        workers::wait_all();
        EXPECT_EQ(capture.out_lines(),
                  std::vector<std::string>{"[connectors] registry not refreshed (not signed in); using "
                                           "cached/compiled defaults"});
    }
    EXPECT_EQ(service_.count("POST", peers::AccountService::CONNECTORS), 0u);

    ASSERT_TRUE(store::atomic_write(cache(), "{broken"));
    remote::replace({});
    sign_in();
    diag::Capture capture;
    remote::start(app());
    workers::wait_all();
    ASSERT_EQ(capture.err_lines().size(), 1u);
    EXPECT_TRUE(capture.err_lines()[0].starts_with("[connectors] cached registry unreadable (corrupt JSON at "))
        << capture.err_lines()[0];
    EXPECT_TRUE(capture.err_lines()[0].ends_with("; using compiled defaults"));
    EXPECT_EQ(read_text(fs::path(cache().string() + ".corrupt")), "{broken");
    EXPECT_EQ(service_.count("POST", peers::AccountService::CONNECTORS), 1u);
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[connectors] registry rev 0: 0 connector(s) patched"});
    EXPECT_EQ(read_text(cache()), "{\n  \"revision\": 0,\n  \"connectors\": {}\n}");
}

}  // namespace connector_remote_test
