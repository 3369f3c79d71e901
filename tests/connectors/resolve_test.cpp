#include "connectors/resolve.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace connector_resolve_test {

namespace resolve = connectors::resolve;
using Json = nlohmann::json;

TEST(ConnectorResolve, PendingNameLooksAtTheIdThenItsSiblingName) {
    struct Case {
        Json args;
        std::optional<std::string> name;
    };
    const Json named = {{"name", "Done"}};
    const std::vector<Case> cases = {
        {{{"transition", {{"id", "In Progress"}}}}, "In Progress"},
        {{{"transition", {{"id", " In Progress "}}}}, " In Progress "},
        {{{"transition", {{"id", "31"}}}}, std::nullopt},
        {{{"transition", {{"id", "31"}, {"name", "Done"}}}}, "Done"},
        {{{"transition", {{"id", "+31"}}}}, std::nullopt},
        {{{"transition", {{"id", "-31"}}}}, "-31"},
        {{{"transition", {{"id", "31a"}}}}, "31a"},
        {{{"transition", {{"id", "18446744073709551615"}}}}, std::nullopt},
        {{{"transition", {{"id", "18446744073709551616"}}}}, "18446744073709551616"},
        {{{"transition", {{"id", "+"}}}}, "+"},
        {{{"transition", {{"id", 31}, {"name", "Done"}}}}, "Done"},
        {{{"transition", {{"id", 31}}}}, std::nullopt},
        {{{"transition", {{"id", "  "}, {"name", "Done"}}}}, "Done"},
        {{{"transition", {{"name", " \t"}}}}, std::nullopt},
        {{{"transition", {{"name", 7}}}}, std::nullopt},
        {{{"transition", "In Progress"}}, std::nullopt},
        {Json::object(), std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve::pending_name(c.args, "transition.id"), c.name) << c.args.dump();
    // A path without a dot has no sibling name.
    EXPECT_EQ(resolve::pending_name(Json{{"id", "Review"}}, "id"), "Review");
    EXPECT_EQ(resolve::pending_name(Json{{"id", "12"}, {"name", "Done"}}, "id"), std::nullopt);
}

TEST(ConnectorResolve, PickIdMatchesExactlyThenByTheOnlyPartialHit) {
    const std::vector<Json> choices = {
        {{"name", "In Progress"}, {"id", "21"}},
        {{"name", " in review "}, {"id", 31}},
        {{"name", "Done"}, {"id", "41"}},
        {{"name", "DONE"}, {"id", "42"}},
        {{"name", 5}, {"id", "9"}},
        "not an object",
        {{"name", "Blocked"}},
    };
    struct Case {
        std::string name;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {"in progress", "21"}, {"  IN PROGRESS ", "21"},  {"progress", "21"},
        {"in", std::nullopt},  {"review", "31"},  // a number is given as its JSON text
        {"done", "41"},        {"Blocked", std::nullopt}, {"nothing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve::pick_id(choices, c.name, "name", "id"), c.id) << c.name;
    EXPECT_EQ(resolve::pick_id({{{"name", "x"}, {"id", Json{{"a", 1}}}}}, "x", "name", "id"), R"({"a":1})");
    EXPECT_EQ(resolve::pick_id({}, "x", "name", "id"), std::nullopt);
}

TEST(ConnectorResolve, ApplyWritesTheIdAndDropsTheName) {
    struct Case {
        Json args;
        std::string path;
        Json want;
    };
    const std::vector<Case> cases = {
        {{{"transition", {{"name", "Done"}}}}, "transition.id", {{"transition", {{"id", "41"}}}}},
        {Json::object(), "transition.id", {{"transition", {{"id", "41"}}}}},
        {Json(nullptr), "transition.id", {{"transition", {{"id", "41"}}}}},
        {{{"transition", "Done"}, {"issue", "X-1"}},
         "transition.id",
         {{"transition", {{"id", "41"}}}, {"issue", "X-1"}}},
        {{{"transition", {{"id", "Done"}, {"name", "Done"}, {"keep", true}}}},
         "transition.id",
         {{"transition", {{"id", "41"}, {"keep", true}}}}},
        {{{"a", {{"b", 1}}}}, "a.b.c", {{"a", {{"b", {{"c", "41"}}}}}}},
        {{{"id", "Done"}, {"name", "Done"}}, "id", {{"id", "41"}, {"name", "Done"}}},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        resolve::apply(args, c.path, "41");
        EXPECT_EQ(args, c.want) << c.args.dump();
    }
}

}  // namespace connector_resolve_test
