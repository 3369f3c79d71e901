// The hotkey program's supervisor, against small stand-in programs at
// bin/hotkey-tap of a temporary resource directory: the lines that reach the
// trigger channel, the log of its standard error, restarts, the toggle and
// a missing or broken program.
#include "os/hotkey.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "framework/lifeline.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace hotkey_test {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

// Waits (up to `limit`) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string proc_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    auto paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? std::string() : line.substr(paren + 2, 1);
}

// The receivers the dispatcher was handed, one per start.
struct Dispatched {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<channel::Receiver<std::string>> receivers;

    std::optional<channel::Receiver<std::string>> next(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, limit, [&] { return !receivers.empty(); })) return std::nullopt;
        auto rx = std::move(receivers.front());
        receivers.erase(receivers.begin());
        return rx;
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return receivers.size();
    }
};

class HotkeyTest : public ::testing::Test {
protected:
    HotkeyTest()
        : resources_("CORVOLIN_RESOURCE_DIR", (dir_ / "res").string()),
          data_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          // Shared with the dispatcher threads, which may run after the test.
          use_dispatcher_(
              hotkey::DISPATCHER,
              [d = dispatched_ptr_](const std::shared_ptr<lifeline::Lifeline>&, channel::Receiver<std::string> rx) {
                  std::lock_guard lock(d->mu);
                  d->receivers.push_back(std::move(rx));
                  d->cv.notify_all();
              }),
          app_(framework::testing::test_description(),
               [](framework::Builder& b) { b.manage(std::make_shared<hotkey::HotkeyTap>()); }) {}
    ~HotkeyTest() override {
        // The child of the last start goes with the test.
        auto& tap = app().state<hotkey::HotkeyTap>();
        std::lock_guard lock(tap.mutex);
        if (tap.child) {
            platform::process::signal(*tap.child, SIGKILL);
            platform::process::wait(*tap.child);
        }
    }

    framework::App& app() { return app_.app(); }
    hotkey::HotkeyTap& tap() { return app().state<hotkey::HotkeyTap>(); }

    // bin/hotkey-tap as a shell script with `body`.
    void helper(const std::string& body, fs::perms perms = fs::perms::owner_all) {
        fs::create_directories(dir_ / "res" / "bin");
        const auto path = dir_ / "res" / "bin" / "hotkey-tap";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, perms);
    }
    // A helper that records its arguments in `args` and then waits.
    void recording_helper() {
        helper("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + (dir_ / "args.tmp").string() + "'\nmv '" +
               (dir_ / "args.tmp").string() + "' '" + (dir_ / "args").string() + "'\nexec sleep 60");
    }
    std::optional<int> child_pid() {
        auto& tap = app().state<hotkey::HotkeyTap>();
        std::lock_guard lock(tap.mutex);
        return tap.child ? std::optional(tap.child->pid) : std::nullopt;
    }
    void drop_ui_sender() {
        std::lock_guard lock(tap().sender_mutex);
        tap().sender.reset();
    }

    test_support::TempDir dir_{"hotkey"};
    ScopedEnv resources_, data_, home_;
    std::shared_ptr<Dispatched> dispatched_ptr_ = std::make_shared<Dispatched>();
    Dispatched& dispatched_ = *dispatched_ptr_;
    hook::Hook<hotkey::Dispatcher>::Use use_dispatcher_;
    framework::testing::HeadlessApp app_;
};

TEST_F(HotkeyTest, TheChildsLinesReachTheChannelExactly) {
    // Blanks around a line and a carriage return go; blank lines stay; an
    // invalid line ends the reader, so nothing after it arrives.
    helper(
        "printf ' FN_DOWN \\r\\n\\nREADY\\n \\t \\nFN_UP\\nbad \\377 line\\nAFTER\\n'\n"
        "exec sleep 60");
    diag::Capture capture;
    hotkey::start(app());
    auto rx = dispatched_.next();
    ASSERT_TRUE(rx);
    drop_ui_sender();  // only the reader's sender is left
    std::vector<std::string> got;
    while (auto line = rx->recv_for(10s)) got.push_back(*line);
    EXPECT_TRUE(rx->disconnected()) << "the reader stopped and dropped its sender";
    EXPECT_EQ(got, (std::vector<std::string>{"FN_DOWN", "", "READY", "", "FN_UP"}));
    EXPECT_TRUE(child_pid().has_value()) << "the child still runs";
}

TEST_F(HotkeyTest, TheChildsStandardErrorIsLoggedUntilAnInvalidLine) {
    // After the invalid line the logger closes the pipe: the child's later
    // writes fail, and it says so by creating `closed`.
    const auto closed = dir_ / "closed";
    helper(
        "trap '' PIPE\n"
        "printf 'unknown edit key \\342\\200\\231x\\342\\200\\231\\n\\n  note two \\r\\nbad \\377\\nnot logged\\n' "
        ">&2\n"
        "while printf 'more\\n' >&2; do sleep 0.05; done\n"
        "touch '" +
        closed.string() + "'\nexec sleep 60");
    diag::Capture capture;
    hotkey::start(app());
    ASSERT_TRUE(eventually([&] { return fs::exists(closed); }));
    std::vector<std::string> logged;
    for (const auto& line : capture.out_lines())
        if (line.starts_with("[hotkey] listener(stderr): ")) logged.push_back(line);
    EXPECT_EQ(logged, (std::vector<std::string>{"[hotkey] listener(stderr): unknown edit key \u2019x\u2019",
                                                "[hotkey] listener(stderr): note two"}));
}

TEST_F(HotkeyTest, TheSavedKeysAreTheChildsFourArguments) {
    recording_helper();
    diag::Capture capture;
    hotkey::start(app());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); }));
    EXPECT_EQ(test_support::read_text(dir_ / "args"), "[fn]\n[right_opt]\n[right_ctrl]\n[none]\n");
    EXPECT_THAT(capture.out_lines(),
                testing::Contains("[hotkey] launching listener: dictate='fn' command='right_opt' edit='right_ctrl' "
                                  "handsfree='none'"));

    // Names are passed as stored: no shell ever sees them.
    auto s = settings::load(app().data_dir());
    s.hotkeys = {"it's", "a b", "", "$(touch pwned)"};
    ASSERT_TRUE(settings::save(app().data_dir(), s));
    fs::remove(dir_ / "args");
    hotkey::restart(app());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); }));
    EXPECT_EQ(test_support::read_text(dir_ / "args"), "[it's]\n[a b]\n[]\n[$(touch pwned)]\n");
    EXPECT_THAT(capture.out_lines(),
                testing::Contains("[hotkey] launching listener: dictate='it's' command='a b' edit='' "
                                  "handsfree='$(touch pwned)'"));
}

TEST_F(HotkeyTest, QuickRestartsLeaveExactlyOneLiveChild) {
    helper("exec sleep 60");
    hotkey::start(app());
    std::vector<int> pids;
    pids.push_back(*child_pid());
    hotkey::restart(app());
    pids.push_back(*child_pid());
    hotkey::restart(app());
    pids.push_back(*child_pid());
    EXPECT_EQ(proc_state(pids[0]), "") << "killed and reaped";
    EXPECT_EQ(proc_state(pids[1]), "") << "killed and reaped";
    const auto last = proc_state(pids[2]);
    EXPECT_FALSE(last.empty());
    EXPECT_NE(last, "Z");
    // Each start came with its own dispatcher; the old ones lost their reader.
    ASSERT_TRUE(eventually([&] { return dispatched_.count() == 3; }));
    auto first = dispatched_.next();
    drop_ui_sender();
    EXPECT_EQ(first->recv_for(10s), std::nullopt);
    EXPECT_TRUE(first->disconnected());
}

TEST_F(HotkeyTest, ToggleSendsDownThenUpAndNamesEachFailure) {
    EXPECT_EQ(hotkey::toggle_dictation(app()), std::unexpected(std::string("hotkey listener not running")));

    helper("exec sleep 60");
    hotkey::start(app());
    auto rx = dispatched_.next();
    ASSERT_TRUE(rx);
    ASSERT_TRUE(hotkey::toggle_dictation(app()));
    EXPECT_EQ(rx->recv_for(10s), "FN_DOWN");
    tap().recording.store(true);  // the dispatcher started a take
    ASSERT_TRUE(hotkey::toggle_dictation(app()));
    EXPECT_EQ(rx->recv_for(10s), "FN_UP");

    {
        // A lock that cannot be had.
        std::lock_guard held(tap().sender_mutex);
        auto result = std::async(std::launch::async, [this] { return hotkey::toggle_dictation(app()); });
        EXPECT_EQ(result.get(), std::unexpected(std::string("hotkey listener unavailable")));
    }

    rx.reset();  // the dispatcher has ended
    EXPECT_EQ(hotkey::toggle_dictation(app()), std::unexpected(std::string("hotkey listener stopped")));
    // A new start clears the recording flag.
    hotkey::restart(app());
    EXPECT_FALSE(tap().recording.load());
}

TEST_F(HotkeyTest, AMissingProgramStartsNothing) {
    // A sender from before, and a take in progress: both stay as they are.
    auto [tx, rx] = channel::make<std::string>();
    {
        std::lock_guard lock(tap().sender_mutex);
        tap().sender = tx;
    }
    tap().recording.store(true);
    diag::Capture capture;
    hotkey::start(app());
    ASSERT_EQ(capture.err_lines().size(), 1u);
    EXPECT_TRUE(capture.err_lines()[0].starts_with("[hotkey] hotkey-tap binary not found")) << capture.err_lines()[0];
    EXPECT_TRUE(capture.out_lines().empty());
    EXPECT_EQ(child_pid(), std::nullopt);
    EXPECT_EQ(dispatched_.count(), 0u);
    EXPECT_TRUE(tap().recording.load());
    ASSERT_TRUE(hotkey::toggle_dictation(app()));
    EXPECT_EQ(rx.try_recv(), "FN_UP");
}

TEST_F(HotkeyTest, AProgramThatCannotStartIsLogged) {
    helper("exit 0", fs::perms::owner_read | fs::perms::owner_write);
    diag::Capture capture;
    hotkey::start(app());
    EXPECT_EQ(capture.err_lines(),
              std::vector<std::string>{"[hotkey] failed to spawn hotkey-tap: Permission denied (os error 13)"});
    EXPECT_EQ(child_pid(), std::nullopt);
    EXPECT_EQ(dispatched_.count(), 0u);
    EXPECT_EQ(hotkey::toggle_dictation(app()), std::unexpected(std::string("hotkey listener not running")));
}

}  // namespace hotkey_test
