#include "dictation/feedback.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"

namespace feedback_test {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using test_support::read_text;

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

OJson records(const fs::path& file) { return OJson::parse(read_text(file)); }

TEST(FeedbackTest, FirstRecordCreatesTheDirectoryTextBeforeValue) {
    test_support::TempDir tmp{"feedback"};
    const fs::path dir = tmp / "a" / "b";
    ASSERT_TRUE(record_feedback_in(dir, "up", "Hi \"there\" — ✓"));
    EXPECT_EQ(read_text(dir / "feedback.json"),
              "[\n  {\n    \"text\": \"Hi \\\"there\\\" — ✓\",\n    \"value\": \"up\"\n  }\n]");
    EXPECT_FALSE(fs::exists(dir / "feedback.json.tmp"));
}

TEST(FeedbackTest, KeepsTheNewestThousand) {
    test_support::TempDir dir{"feedback"};
    OJson start = OJson::array();
    start.push_back(OJson{{"z", 1}, {"a", 2}});  // any shape is kept as it is
    for (int i = 1; i < 999; ++i) start.push_back(OJson{{"text", std::to_string(i)}, {"value", "up"}});
    write(dir / "feedback.json", start.dump(2));

    ASSERT_TRUE(record_feedback_in(dir.path(), "down", "999"));
    auto r = records(dir / "feedback.json");
    ASSERT_EQ(r.size(), MAX_FEEDBACK);
    EXPECT_EQ(r.front().dump(), R"({"z":1,"a":2})") << "a foreign element keeps its keys' order";
    EXPECT_EQ(r.back(), (OJson{{"text", "999"}, {"value", "down"}}));

    // The 1001st record: the oldest goes.
    ASSERT_TRUE(record_feedback_in(dir.path(), "up", "1000"));
    r = records(dir / "feedback.json");
    ASSERT_EQ(r.size(), MAX_FEEDBACK);
    EXPECT_EQ(r.front(), (OJson{{"text", "1"}, {"value", "up"}})) << "the oldest went";
    EXPECT_EQ(r.back()["text"], "1000");
    EXPECT_FALSE(fs::exists(dir / "feedback.json.corrupt"));
}

TEST(FeedbackTest, DamagedFileIsSetAsideBeforeANewArray) {
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"an object", R"({"text":"old","value":"up"})"},
        {"not JSON", "[{\"text\": \"half"},
        {"a string", "\"up\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir{"feedback"};
        write(dir / "feedback.json.corrupt", "an older one");
        write(dir / "feedback.json", c.content);
        ASSERT_TRUE(record_feedback_in(dir.path(), "down", "new"));
        EXPECT_EQ(records(dir / "feedback.json"), OJson::array({OJson{{"text", "new"}, {"value", "down"}}}));
        EXPECT_EQ(read_text(dir / "feedback.json.corrupt"), c.content);
    }
}

TEST(FeedbackTest, UnreadableFile) {
    // A directory in the file's place cannot be read as a file: it is moved
    // aside and the record is still kept.
    test_support::TempDir dir{"feedback"};
    fs::create_directory(dir / "feedback.json");
    write(dir / "feedback.json" / "inside", "x");
    ASSERT_TRUE(record_feedback_in(dir.path(), "up", "t"));
    EXPECT_EQ(records(dir / "feedback.json").size(), 1u);
    EXPECT_TRUE(fs::is_directory(dir / "feedback.json.corrupt"));
}

TEST(FeedbackTest, FileWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test_support::TempDir locked{"feedback"};
    write(locked / "feedback.json", "[]");
    ::chmod((locked / "feedback.json").c_str(), 0);
    ASSERT_TRUE(record_feedback_in(locked.path(), "up", "t"));
    EXPECT_TRUE(fs::exists(locked / "feedback.json.corrupt"));
}

TEST(FeedbackTest, ErrorsAreReturned) {
    test_support::TempDir dir{"feedback"};
    write(dir / "plain-file", "x");
    auto r = record_feedback_in(dir / "plain-file" / "sub", "up", "t");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST(FeedbackTest, TheApplicationDataDirectory) {
    test_support::TempDir home{"feedback"};
    test_support::ScopedEnv xdg{"XDG_DATA_HOME", home.string()};
    framework::testing::HeadlessApp app;
    ASSERT_TRUE(record_feedback(app.app(), "up", "hello"));
    EXPECT_EQ(records(app.app().data_dir() / "feedback.json"),
              OJson::array({OJson{{"text", "hello"}, {"value", "up"}}}));
}

}  // namespace feedback_test
