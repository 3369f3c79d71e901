// Comparing a pasted text with the focused field, and the after-paste watch
// driven by a stand-in focus-probe that relays what the test writes into a
// named pipe.
#include "vocab/learning.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "platform/fake/permissions_fake.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"

namespace learning_test {

using learn::Verdict;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LearnTokenize, WordsAndSentenceStarts) {
    using learn::Tok;
    EXPECT_EQ(learn::tokenize("Hello, world. it's a well-known x_y! \xe2\x80\xa2 Next\nline 42"),
              (std::vector<Tok>{{"Hello", true},
                                {"world", false},
                                {"it's", true},
                                {"a", false},
                                {"well-known", false},
                                {"x_y", false},
                                {"Next", true},
                                {"line", true},
                                {"42", false}}));
    EXPECT_TRUE(learn::tokenize(" ,;: ").empty());
}

TEST(LearnAnalyze, Table) {
    const char* met = "I met Jon yesterday at noon";
    struct Case {
        const char* pasted;
        const char* field;
        Verdict want;
    };
    const Case cases[] = {
        {met, "Notes: I met John yesterday at noon.", Verdict::learn("Jon", "John")},
        {met, "I met Jon today at noon", Verdict::rejected(std::string(learn::DIFFERENT_WORD))},
        {met, "Notes: I met Jon yesterday at noon.", Verdict::unchanged()},
        {"hello there my friend", "Hello there my friend", Verdict::rejected(std::string(learn::SENTENCE_CASE))},
        {"I love my iphone a lot", "I love my iPhone a lot", Verdict::learn("iphone", "iPhone")},
        {"I saw the cat outside", "I saw the cats outside", Verdict::rejected(std::string(learn::INFLECTION))},
        {"I saw their dog outside", "I saw there dog outside", Verdict::rejected(std::string(learn::COMMON_WORD))},
        {"play the mp3 file now", "play the mp4 file now", Verdict::rejected(std::string(learn::NOT_A_WORD))},
        {"play the song file now", "play the mp3 file now", Verdict::rejected(std::string(learn::NOT_A_WORD))},
        {"we met Al yesterday", "we met Alan yesterday", Verdict::rejected(std::string(learn::TOO_SHORT))},
        {"two words", "two words", Verdict::no_anchor()},
        {"one two three four", "one two three", Verdict::no_anchor()},
        {"a b c d e f", "a x c y e z", Verdict::rewritten(3)},
        {"a b c d e f", "a x c y q z", Verdict::no_anchor()},
        {"alpha beta gamma", "something else entirely here", Verdict::no_anchor()},
    };
    for (const auto& c : cases) {
        Verdict got = learn::analyze(c.pasted, c.field);
        EXPECT_EQ(got, c.want) << c.pasted << " | " << c.field << " → " << got.label() << " " << got.reason;
    }
    const std::string long_word(41, 'x');
    EXPECT_EQ(learn::analyze("we met Kubernetes today", "we met " + long_word + " today"),
              Verdict::rejected(std::string(learn::TOO_LONG)));
}

TEST(LearnAnalyze, InflectionsAndBestVerdict) {
    const std::pair<std::pair<const char*, const char*>, bool> cases[] = {
        {{"cat", "cats"}, true},    {{"walked", "walk"}, true},  {{"box", "boxes"}, true}, {{"bake", "baked"}, true},
        {{"john", "john's"}, true}, {{"run", "running"}, false}, {{"go", "going"}, true},  {{"cat", "cat"}, false},
        {{"cat", "dog"}, false},    {{"cat", "catss"}, false},
    };
    for (const auto& [pair, want] : cases)
        EXPECT_EQ(learn::is_inflection(pair.first, pair.second), want) << pair.first << "/" << pair.second;

    const char* pasted = "a b c d e f";
    EXPECT_EQ(learn::best_verdict(pasted, std::vector<std::string>{}), Verdict::no_anchor());
    EXPECT_EQ(learn::best_verdict(pasted, std::vector<std::string>{"a x c y e z", "a b c d e f"}),
              Verdict::unchanged());
    EXPECT_EQ(learn::best_verdict(pasted, std::vector<std::string>{"a b c d e f", "a x c y e z"}),
              Verdict::unchanged());
    // Equal rank: the later text wins.
    EXPECT_EQ(learn::best_verdict(pasted, std::vector<std::string>{"a x c y e z", "x b y d z f"}),
              Verdict::rewritten(3));
}

// ------------------------------------------------------------ the watcher

// The resource directory holds bin/focus-probe, which records its arguments
// and relays the named pipe "feed" to its output.
class LearnWatchTest : public ::testing::Test {
protected:
    LearnWatchTest()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          res_("CORVOLIN_RESOURCE_DIR", (dir_ / "res").string()),
          perms_use_(perms_),
          app_(framework::testing::test_description()) {
        learn::reset_for_tests();
        learn::NEXT_ID = 1;
        perms_.set_accessibility(true);
        fs::create_directories(dir_ / "res" / "bin");
        ::mkfifo(feed().c_str(), 0600);
        std::ofstream(probe()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string() << "'\nexec cat '"
                               << feed().string() << "'\n";
        fs::permissions(probe(), fs::perms::owner_all);
        for (const char* e :
             {"dictionary:learning", "dictionary:learned", "dictionary:learn_cancelled", "dictionary:updated"})
            app().add_page_listener("main", e);
    }
    ~LearnWatchTest() override {
        workers::wait_all();
        learn::reset_for_tests();
    }

    framework::App& app() { return app_.app(); }
    fs::path probe() const { return dir_ / "res" / "bin" / "focus-probe"; }
    fs::path feed() const { return dir_ / "feed"; }

    // Opens the pipe (waits for the probe to open its end), writes one line
    // per poll and closes it: the probe's output ends after them.
    void polls(const std::vector<nlohmann::json>& lines) {
        int fd = ::open(feed().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string text;
        for (const auto& l : lines) text += (l.is_string() ? l.get<std::string>() : l.dump()) + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    static nlohmann::json field(std::vector<std::string> texts) { return nlohmann::json{{"texts", texts}}; }
    std::vector<nlohmann::json> payloads(std::string_view event) {
        app_.wait_idle();
        return app_.window("main").payloads(event);
    }
    bool logged(const diag::Capture& cap, std::string_view line) {
        auto lines = cap.all_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test_support::TempDir dir_{"learn"};
    test_support::ScopedEnv xdg_, home_, res_;
    platform::permissions::FakePermissions perms_;
    platform::permissions::Use perms_use_;
    framework::testing::HeadlessApp app_;
};

const char* PASTED = "I met Jon yesterday at noon";
const char* FIXED = "I met John yesterday at noon";

TEST_F(LearnWatchTest, SkipsWithoutItsPreconditions) {
    const std::uint64_t gen = learn::WATCH_GEN.load();
    diag::Capture cap;
    learn::watch_after_paste(app(), "two words");
    perms_.set_accessibility(false);
    learn::watch_after_paste(app(), PASTED);
    perms_.set_accessibility(true);
    fs::remove(probe());
    learn::watch_after_paste(app(), PASTED);
    settings::Settings s;
    s.learning.auto_learn = false;
    ASSERT_TRUE(settings::save(app().data_dir(), s));
    learn::watch_after_paste(app(), PASTED);
    EXPECT_EQ(cap.all_lines(), (std::vector<std::string>{
                                   "out: [learn] skipped: only 2 words pasted \xe2\x80\x94 too short to anchor",
                                   "out: [learn] skipped: Accessibility not granted",
                                   "out: [learn] skipped: focus-probe helper not found",
                                   "out: [learn] skipped: auto-learn is off in settings",
                               }));
    EXPECT_EQ(learn::WATCH_GEN.load(), gen) << "no watch started";
}

TEST_F(LearnWatchTest, TwoEqualPollsOfferAndTheCorrectionIsStored) {
    clk::TestClock clock;  // the offer window passes at once
    clk::Use use(clock);
    diag::Capture cap;
    learn::watch_after_paste(app(), PASTED);
    polls({field({PASTED}), "not json", field({FIXED, "other"}), field({FIXED}), field({PASTED})});
    workers::wait_all();

    EXPECT_EQ(test_support::read_text(dir_ / "args"), "600\n30000\n");
    EXPECT_EQ(cap.all_lines(),
              (std::vector<std::string>{
                  "out: [learn] watching 6 pasted words for 30000ms",
                  "out: [learn] poll 1: text intact",
                  "out: [learn] poll 3: candidate 'Jon' \xe2\x86\x92 'John' (confirming it holds still)",
                  "out: [learn] correction confirmed: 'Jon' \xe2\x86\x92 'John' (committing in 6000ms unless undone)",
                  "out: [learn] added 'Jon' \xe2\x86\x92 'John' to the dictionary",
              }));
    EXPECT_EQ(clock.sleeps(), std::vector<clk::Duration>{6s});
    const nlohmann::json learning = {{"id", 1}, {"from", "Jon"}, {"to", "John"}, {"window_ms", 6000}};
    const nlohmann::json learned = {{"id", 1}, {"from", "Jon"}, {"to", "John"}};
    EXPECT_EQ(payloads("dictionary:learning"), std::vector<nlohmann::json>{learning});
    EXPECT_EQ(payloads("dictionary:learned"), std::vector<nlohmann::json>{learned});
    EXPECT_EQ(payloads("dictionary:updated").size(), 1u);
    EXPECT_TRUE(dictionary::has_correction(app(), "jon", "JOHN"));

    // The same pair again: already stored, never offered; the next offer takes id 2.
    cap.clear();
    learn::watch_after_paste(app(), PASTED);
    polls({field({FIXED}), field({FIXED})});
    workers::wait_all();
    EXPECT_TRUE(logged(cap, "out: [learn] 'Jon' \xe2\x86\x92 'John' is already in the dictionary"));
    EXPECT_TRUE(logged(cap, "out: [learn] watch finished after 2 polls"));

    learn::watch_after_paste(app(), "please ask Migel about it");
    polls({field({"please ask Miguel about it"}), field({"please ask Miguel about it"})});
    workers::wait_all();
    auto offers = payloads("dictionary:learning");
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1]["id"], 2);
    EXPECT_EQ(offers[1]["from"], "Migel");
}

TEST_F(LearnWatchTest, AnInterruptedCandidateStartsOver) {
    decltype(learn::TIMING)::Use timing(learn::TIMING, [] { return learn::Timing{1500ms, 2000ms}; });
    diag::Capture cap;
    learn::watch_after_paste(app(), PASTED);
    polls({field({FIXED}), field({PASTED}), field({FIXED})});
    workers::wait_all();
    EXPECT_EQ(test_support::read_text(dir_ / "args"), "600\n2000\n") << "the watch length is handed over";
    EXPECT_TRUE(logged(cap, "out: [learn] watching 6 pasted words for 2000ms"));
    EXPECT_TRUE(payloads("dictionary:learning").empty());
    EXPECT_TRUE(logged(cap, "out: [learn] watch finished after 3 polls"));
    EXPECT_TRUE(dictionary::load_all(app()).empty());
}

TEST_F(LearnWatchTest, UndoWithinTheWindowDeclinesThePair) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    diag::Capture cap;
    learn::watch_after_paste(app(), PASTED);
    polls({field({FIXED}), field({FIXED})});
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s)) << "the offer waits out its window";
    learn::undo_learn(app(), 1);
    learn::undo_learn(app(), 99);  // no such offer: still announced
    clock.advance(6s);
    workers::wait_all();
    EXPECT_TRUE(payloads("dictionary:learned").empty());
    const std::vector<nlohmann::json> cancelled = {nlohmann::json{{"id", 1}}, nlohmann::json{{"id", 99}}};
    EXPECT_EQ(payloads("dictionary:learn_cancelled"), cancelled);
    EXPECT_TRUE(dictionary::load_all(app()).empty());
    EXPECT_TRUE(logged(cap, "out: [learn] undone by user: 'Jon' \xe2\x86\x92 'John' (won't offer again this session)"));
    EXPECT_TRUE(learn::declined("JON", "john"));

    // Offered again later in any ASCII case: refused.
    cap.clear();
    learn::watch_after_paste(app(), "I met JON yesterday at noon");
    polls({field({"I met JOHN yesterday at noon"}), field({"I met JOHN yesterday at noon"})});
    workers::wait_all();
    EXPECT_TRUE(
        logged(cap, "out: [learn] 'JON' \xe2\x86\x92 'JOHN' was undone earlier \xe2\x80\x94 not offering again"));
    EXPECT_EQ(payloads("dictionary:learning").size(), 1u);
}

TEST_F(LearnWatchTest, ANewerPasteEndsTheWatch) {
    diag::Capture cap;
    learn::watch_after_paste(app(), PASTED);
    learn::WATCH_GEN.fetch_add(1);  // a hotkey press meanwhile
    polls({field({FIXED}), field({FIXED})});
    workers::wait_all();
    EXPECT_EQ(cap.all_lines(), (std::vector<std::string>{
                                   "out: [learn] watching 6 pasted words for 30000ms",
                                   "out: [learn] stopped: a newer paste took over",
                                   "out: [learn] watch finished after 0 polls",
                               }));
    EXPECT_TRUE(payloads("dictionary:learning").empty());
}

}  // namespace learning_test
