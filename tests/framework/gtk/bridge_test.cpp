
#include "framework/gtk/bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace bridge_test {

using framework::gtk::asset_key;
using framework::gtk::is_local_uri;
using framework::gtk::parse_message;

TEST(GtkBridge, OnlyTheApplicationsOwnOriginIsLocal) {
    struct Case {
        const char* uri;
        bool local;
    };
    const Case cases[] = {
        {"corvolin://localhost/index.html", true},
        {"corvolin://localhost/", true},
        {"corvolin://localhost", true},
        {"corvolin://localhost?window=main", true},
        {"corvolin://localhost.example.com/index.html", false},
        {"corvolin://localhost:8080/index.html", false},
        {"corvolin://user@localhost/index.html", false},
        {"corvolin://otherhost/index.html", false},
        {"http://localhost/index.html", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_uri(c.uri), c.local) << c.uri;
}

TEST(GtkBridge, RequestAddressesMapToTableKeys) {
    struct Case {
        const char* uri;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"corvolin://localhost/index.html", "/index.html"},
        {"corvolin://localhost/", "/index.html"},
        {"corvolin://localhost", "/index.html"},
        {"corvolin://localhost/index.html?window=main#top", "/index.html"},
        {"corvolin://localhost/assets/index-Cw5CZ93j.js", "/assets/index-Cw5CZ93j.js"},
        {"corvolin://localhost/audio/slow%20bloom.mp3", "/audio/slow bloom.mp3"},
        {"corvolin://localhost/INDEX.HTML", "/INDEX.HTML"},  // keys are case-sensitive
        {"corvolin://evil/index.html", std::nullopt},
        {"http://localhost/index.html", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_key(c.uri), c.key) << c.uri;
}

TEST(GtkBridge, MessagesAreCallsWithObjectArgs) {
    auto ok = parse_message(R"({"id":7,"cmd":"plugin:app|version","args":{"a":[1]}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok->id, 7);
    EXPECT_EQ(ok->command, "plugin:app|version");
    EXPECT_EQ(*ok->args, nlohmann::json::parse(R"({"a":[1]})"));
    EXPECT_FALSE(ok->error);

    auto no_args = parse_message(R"({"id":1,"cmd":"get_settings"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(*no_args->args, nlohmann::json::object());
    EXPECT_FALSE(no_args->error);

    // A call with args that are not an object is answered with an error.
    for (const char* bad : {R"({"id":2,"cmd":"x","args":[1]})", R"({"id":2,"cmd":"x","args":null})",
                            R"({"id":2,"cmd":"x","args":"text"})", R"({"id":2,"cmd":"x","args":5})"}) {
        auto m = parse_message(bad);
        ASSERT_TRUE(m) << bad;
        ASSERT_TRUE(m->error) << bad;
        EXPECT_EQ(*m->error, "invalid args for command x: expected an object");
        EXPECT_EQ(*m->id, 2);
    }

    // Anything that is not a call at all is dropped.
    for (const char* junk :
         {"", "not json", "[]", R"({"cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":5})", R"({"id":{},"cmd":"x"})"})
        EXPECT_FALSE(parse_message(junk)) << junk;
}

}  // namespace bridge_test
