// Shared by the connector command and sign-in tests: an application on the
// headless backend with the connector state and commands, a scratch home with
// the file credential store, the account-service peer (signed in), catalog
// ids pointed at our MCP server, and an opener that records its arguments.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "app/connector_commands.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "connectors/mcp/mcp_fixture.hpp"
#include "connectors/oauth.hpp"
#include "connectors/remote.hpp"
#include "connectors/sessions.hpp"
#include "connectors/tokens.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "store/cache.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace connector_fixture {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using test_support::ScopedEnv;

inline const std::string SESSION_TOKEN = "session-token-of-the-test";

inline connectors::Stdio our_stdio(const std::string& mode, const mcp_fixture::Log& log) {
    connectors::Stdio s;
    s.command = "node";
    s.args = {mcp_fixture::OUR_SERVER, "--mode", mode, "--log", log.path()};
    s.secret_env = {{"GITHUB_PERSONAL_ACCESS_TOKEN", "token"}};
    return s;
}

// Declared first in a fixture, so that it goes last: waits for the threads
// of a test once its application has gone (which ends their waits), then for
// the servers its sessions started to be gone and reaped, so that no child
// outlives the test into the next.
struct AwaitLeftovers {
    std::set<int> before = mcp_fixture::children();
    ~AwaitLeftovers() {
        workers::wait_all();
        mcp_fixture::eventually(
            [&] {
                const auto now = mcp_fixture::children();
                return std::includes(before.begin(), before.end(), now.begin(), now.end());
            },
            std::chrono::seconds(30));
    }
};

class ConnectorApp : public ::testing::Test {
protected:
    ConnectorApp()
        : app_(framework::testing::test_description(), [](framework::Builder& b) {
              b.manage(std::make_shared<Connectors>(Connectors{connectors::mcp::McpConnectors::create()}));
              test_support::dispatch_commands(commands::register_connector_commands)(b);
          }) {
        std::ofstream(opener_script_) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> "
                                      << opener_log_.string() << "\n";
        ::chmod(opener_script_.c_str(), 0755);
        connectors::tokens::reset();
        cache::clear();
        svc_.require_token(SESSION_TOKEN);
        EXPECT_TRUE(auth::save(app(), {SESSION_TOKEN, Json{{"id", "user-1"}}}));
        connectors::oauth::remember_app(app());
        app().add_page_listener("main", "connector:oauth");
    }
    ~ConnectorApp() override {
        client().reset("github");
        client().reset("linear");
        client().reset("atlassian");
        connectors::remote::replace({});
        connectors::tokens::reset();
        cache::clear();
    }

    framework::App& app() { return app_.app(); }
    connectors::mcp::McpConnectors& client() { return *app().state<Connectors>().client; }

    void connectors_on(bool on = true) {
        ASSERT_TRUE(settings::update(app().data_dir(), [&](settings::Settings& s) { s.voice.connectors = on; }));
    }
    void point(const std::string& id, connectors::Transport transport) {
        connectors::remote::Override o;
        o.transport = std::move(transport);
        patch_.connectors[id] = o;
        connectors::remote::replace(patch_);
    }
    std::expected<Json, std::string> call(const std::string& command, Json args = Json::object()) {
        return app_.invoke("main", command, std::move(args));
    }
    // Each start of the opener: its arguments.
    std::vector<std::vector<std::string>> opened() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(opener_log_);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> args(static_cast<std::size_t>(std::stoi(line)));
            for (auto& a : args) std::getline(in, a);
            out.push_back(std::move(args));
        }
        return out;
    }
    std::vector<Json> events() { return app_.window("main").payloads("connector:oauth"); }

    AwaitLeftovers leftovers_;
    test_support::TempDir dir_{"connector-app"};
    ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    ScopedEnv store_{"CORVOLIN_CREDENTIAL_STORE", "file"};
    peers::AccountService svc_;
    ScopedEnv base_{"CORVOLIN_SYNC_BASE", svc_.base_url()};
    fs::path opener_script_ = dir_.path() / "opener.sh";
    fs::path opener_log_ = dir_.path() / "opened.log";
    ScopedEnv opener_{"CORVOLIN_OPENER", opener_script_.string()};
    connectors::remote::Patch patch_;
    framework::testing::HeadlessApp app_;
};

}  // namespace connector_fixture
