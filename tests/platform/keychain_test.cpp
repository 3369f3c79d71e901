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
#include "support/secret_service.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
using framework::Json;

namespace keychain_test {

using test_support::ScopedEnv;

// The daemons run once for the suite: the process keeps one connection to
// the session bus, so the bus must outlive every test that uses it.
class KeychainSecretServiceGuiTest : public ::testing::Test {
protected:
    struct Suite {
        fs::path dir;
        std::unique_ptr<secret_service_support::Daemons> daemons;
        std::optional<ScopedEnv> bus_env;
        std::string failure;
    };
    static inline Suite* daemons_ = nullptr;

    static void SetUpTestSuite() {
        daemons_ = new Suite;
        Suite& d = *daemons_;
        std::string tmpl = (fs::temp_directory_path() / "corvolin-keyring-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            d.failure = "mkdtemp failed";
            return;
        }
        d.dir = tmpl;
        d.daemons = std::make_unique<secret_service_support::Daemons>(d.dir);
        d.failure = d.daemons->failure;
        if (d.failure.empty()) d.bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", d.daemons->address);
    }
    static void TearDownTestSuite() {
        secret_service_disconnect();
        daemons_->daemons.reset();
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
