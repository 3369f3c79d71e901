// The Secret Service keyring against a real gnome-keyring on a private
// session bus: the daemons are started for the suite, with a home, data and
// runtime directory of their own, and stopped afterwards.
#include "platform/keychain.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.hpp"
#include "framework/headless/headless.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
using framework::Json;

namespace keychain_test {

using test_support::ScopedEnv;

// A child process with its standard input and output on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // write end of its stdin
    int out = -1;  // read end of its stdout

    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int in_pipe[2], out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        Child c;
        int rc = ::posix_spawnp(&c.pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        if (rc != 0) {
            ::close(in_pipe[1]);
            ::close(out_pipe[0]);
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        c.in = in_pipe[1];
        c.out = out_pipe[0];
        return c;
    }
    std::string read_line() const {
        std::string line;
        char ch;
        while (::read(out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
        return line;
    }
    void stop() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        in = out = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    }
};

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string name = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Waits (real time, at most 10 s) until a program owns the Secret Service name.
bool wait_for_secret_service(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    bool owned = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        GVariant* r =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) {
            gboolean has = FALSE;
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
            owned = has;
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    return owned;
}

// The daemons run once for the suite: the process keeps one connection to
// the session bus, so the bus must outlive every test that uses it.
class KeychainSecretServiceGuiTest : public ::testing::Test {
protected:
    struct Daemons {
        fs::path dir;
        Child bus, keyring;
        std::string address;
        std::optional<ScopedEnv> bus_env;
        std::string failure;
    };
    static inline Daemons* daemons_ = nullptr;

    static void SetUpTestSuite() {
        daemons_ = new Daemons;
        Daemons& d = *daemons_;
        std::string tmpl = (fs::temp_directory_path() / "corvolin-keyring-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            d.failure = "mkdtemp failed";
            return;
        }
        d.dir = tmpl;
        fs::create_directories(d.dir / "run");
        fs::permissions(d.dir / "run", fs::perms::owner_all);
        fs::create_directories(d.dir / "data");
        // A bus of our own that activates nothing: only the daemon started
        // below can answer for the Secret Service.
        std::ofstream(d.dir / "bus.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                   d.dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        try {
            d.bus = Child::start(
                {"dbus-daemon", "--config-file=" + (d.dir / "bus.conf").string(), "--nofork", "--print-address=1"},
                environment_with({}));
            d.address = d.bus.read_line();
            if (d.address.empty()) {
                d.failure = "dbus-daemon printed no address";
                return;
            }
            d.keyring =
                Child::start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                             environment_with({"DBUS_SESSION_BUS_ADDRESS=" + d.address, "HOME=" + d.dir.string(),
                                               "XDG_DATA_HOME=" + (d.dir / "data").string(),
                                               "XDG_RUNTIME_DIR=" + (d.dir / "run").string()}));
        } catch (const std::exception& e) {
            d.failure = e.what();
            return;
        }
        // The login keyring's password (gnome-keyring creates and unlocks
        // the login keyring only for a non-empty one); a throw-away keyring.
        const std::string password = "corvolin-test-keyring";
        (void)!::write(d.keyring.in, password.data(), password.size());
        ::close(d.keyring.in);
        d.keyring.in = -1;
        if (!wait_for_secret_service(d.address)) {
            d.failure = "gnome-keyring did not come up";
            return;
        }
        d.bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", d.address);
    }
    static void TearDownTestSuite() {
        secret_service_disconnect();
        daemons_->keyring.stop();
        daemons_->bus.stop();
        daemons_->bus_env.reset();
        std::error_code ec;
        if (!daemons_->dir.empty()) fs::remove_all(daemons_->dir, ec);
        delete daemons_;
        daemons_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(daemons_->failure.empty()) << daemons_->failure; }
    fs::path dir() const { return daemons_->dir; }
};

TEST_F(KeychainSecretServiceGuiTest, ItemsRoundTrip) {
    auto keyring = platform::keychain::secret_service();
    auto missing = keyring->get("com.corvolin.test", "alice");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(keyring->set("com.corvolin.test", "alice", "s3cret \xC3\xA9"));
    ASSERT_TRUE(keyring->set("com.corvolin.test", "bob", "other"));
    EXPECT_EQ(keyring->get("com.corvolin.test", "alice").value(), "s3cret \xC3\xA9");
    ASSERT_TRUE(keyring->set("com.corvolin.test", "alice", "replaced"));
    EXPECT_EQ(keyring->get("com.corvolin.test", "alice").value(), "replaced");
    EXPECT_FALSE(keyring->get("com.corvolin.other", "alice").value()) << "the service is part of the item's name";

    ASSERT_TRUE(keyring->remove("com.corvolin.test", "alice"));
    EXPECT_FALSE(keyring->get("com.corvolin.test", "alice").value());
    EXPECT_TRUE(keyring->remove("com.corvolin.test", "alice")) << "removing a missing item succeeds";
    EXPECT_EQ(keyring->get("com.corvolin.test", "bob").value(), "other");
}

TEST_F(KeychainSecretServiceGuiTest, TheSessionTokenLivesInTheKeyring) {
    auto keyring = platform::keychain::secret_service();
    platform::keychain::Use use(*keyring);
    ScopedEnv xdg("XDG_DATA_HOME", (dir() / "app").string());
    framework::testing::HeadlessApp app;

    ASSERT_TRUE(auth::save(app.app(), {"tok.real-keyring", Json{{"id", "u1"}}}));
    EXPECT_EQ(keyring->get(auth::KEYRING_SERVICE, auth::KEYRING_ACCOUNT).value(), "tok.real-keyring");

    // A token the keyring holds for an auth.json this process has not read yet.
    ASSERT_TRUE(auth::clear(app.app()));
    ASSERT_TRUE(keyring->set(auth::KEYRING_SERVICE, auth::KEYRING_ACCOUNT, "tok.from-keyring"));
    ASSERT_TRUE(store::atomic_write(*auth::auth_path(app.app()), R"({"user":{"id":"u1"}})", 0600));
    auto loaded = auth::load(app.app());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, "tok.from-keyring");

    ASSERT_TRUE(auth::clear(app.app()));
    EXPECT_FALSE(keyring->get(auth::KEYRING_SERVICE, auth::KEYRING_ACCOUNT).value());
}

// The fake that the unit tests use behaves like the real one where they rely on it.
TEST(KeychainFake, RefusesAndFailsOnRequest) {
    platform::fake::FakeKeychain fake;
    platform::keychain::Use use(fake);
    ASSERT_TRUE(platform::keychain::set_password("s", "a", "x"));
    EXPECT_EQ(platform::keychain::get_password("s", "a").value(), "x");
    fake.refuse_writes(true);
    EXPECT_FALSE(platform::keychain::set_password("s", "a", "y"));
    fake.fail_reads(true);
    auto r = platform::keychain::get_password("s", "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find('x'), std::string::npos);
    EXPECT_TRUE(platform::keychain::delete_password("s", "a"));
    EXPECT_FALSE(fake.item("s", "a"));
}

}  // namespace keychain_test
