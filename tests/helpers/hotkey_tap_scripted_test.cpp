// hotkey-tap with key events read from a script: the key names, the notes
// and collisions of the four roles, and how presses and releases become
// protocol lines.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace hotkey_tap_scripted_test {

const std::string PROGRAM = CORVOLIN_BINARY_DIR "/resources/bin/hotkey-tap";

std::string granted(const std::string& d, const std::string& c, const std::string& e, const std::string& h) {
    return "Accessibility granted \u2014 key monitor active (dictate=" + d + " command=" + c + " edit=" + e +
           " handsfree=" + h + ")";
}
const std::string DEFAULTS_GRANTED = granted("fn", "right_opt", "right_ctrl", "none");

std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& l : v) out += l + "\n";
    return out;
}

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run run_script(const std::vector<std::string>& args, const std::string& script, const std::string& fn_keysym = "") {
    test_support::TempDir dir("hotkey-tap");
    std::ofstream(dir / "keys") << script;
    std::vector<std::string> argv = {PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"CORVOLIN_HOTKEY_SCRIPT=" + (dir / "keys").string(),
                                    "CORVOLIN_FN_KEYSYM=" + fn_keysym};
    platform::process::Options options;
    options.deadline = std::chrono::seconds(20);
    options.env = env;
    auto ran = platform::process::run(argv, options);
    if (!ran) return {-2, "", ran.error()};
    return {ran->status, ran->out, ran->err};
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

TEST(HotkeyTapTest, RolesNotesAndKeyEvents) {
    const std::string dash = "\u2014";
    const std::vector<Case> cases = {
        {"defaults: fn on Menu, command on right Option, edit on right Control",
         {},
         "press Menu\nrelease Menu\npress Alt_R\nrelease Alt_R\npress Control_R\nrelease Control_R\n"
         "press Super_R\nrelease Super_R\npress F13\nrelease F13\n",
         {"READY", "FN_DOWN", "FN_UP", "CMD_DOWN", "CMD_UP", "EDIT_DOWN", "EDIT_UP"},
         {DEFAULTS_GRANTED}},
        {"arguments after the fourth are ignored",
         {"fn", "right_opt", "right_ctrl", "none", "f13"},
         "press F13\nrelease F13\n",
         {"READY"},
         {DEFAULTS_GRANTED}},
        {"the left keys are not the right ones",
         {},
         "press Alt_L\nrelease Alt_L\npress Control_L\nrelease Control_L\n",
         {"READY"},
         {DEFAULTS_GRANTED}},
        {"a held function key prints one DOWN however long it repeats",
         {"f13", "none", "none", "none"},
         "press F13\nrepeat F13\nrepeat F13\nrepeat F13\nrelease F13\n",
         {"READY", "FN_DOWN", "FN_UP"},
         {granted("f13", "none", "none", "none")}},
        {"every function key and every modifier name",
         {"f14", "f15", "f16", "f17"},
         "press F14\nrelease F14\npress F15\nrelease F15\npress F16\nrelease F16\npress F17\nrelease F17\n"
         "press F18\nrelease F18\n",
         {"READY", "FN_DOWN", "FN_UP", "CMD_DOWN", "CMD_UP", "EDIT_DOWN", "EDIT_UP", "AGENT_DOWN", "AGENT_UP"},
         {granted("f14", "f15", "f16", "f17")}},
        {"f18, f19 and the shift and command keys",
         {"f18", "f19", "right_shift", "left_cmd"},
         "press F18\nrelease F18\npress F19\nrelease F19\npress Shift_R\nrelease Shift_R\npress Super_L\n"
         "release Super_L\npress Shift_L\nrelease Shift_L\n",
         {"READY", "FN_DOWN", "FN_UP", "CMD_DOWN", "CMD_UP", "EDIT_DOWN", "EDIT_UP", "AGENT_DOWN", "AGENT_UP"},
         {granted("f18", "f19", "right_shift", "left_cmd")}},
        {"pressing a held key or releasing a released one prints nothing",
         {},
         "release Control_R\npress Control_R\npress Control_R\nrelease Control_R\nrelease Control_R\n",
         {"READY", "EDIT_DOWN", "EDIT_UP"},
         {DEFAULTS_GRANTED}},
        {"right Option released while left Option is held stays down",
         {"fn", "right_opt"},
         "press Alt_L\npress Alt_R\nrelease Alt_R\nrelease Alt_L\npress Alt_R\nrelease Alt_R\n",
         {"READY", "CMD_DOWN", "CMD_UP"},
         {DEFAULTS_GRANTED}},
        {"a left/right pair held together",
         {"left_ctrl", "right_ctrl", "none"},
         "press Control_L\npress Control_R\nrelease Control_L\nrelease Control_R\npress Control_L\nrelease Control_L\n",
         {"READY", "FN_DOWN", "CMD_DOWN", "CMD_UP", "FN_UP"},
         {granted("left_ctrl", "right_ctrl", "none", "none")}},
        {"an unknown dictate name falls back to fn, and command on fn shares the key",
         {"bogus", "fn", "none"},
         "press Menu\nrelease Menu\n",
         {"READY", "FN_DOWN", "CMD_DOWN", "FN_UP", "CMD_UP"},
         {"unknown dictate key 'bogus' " + dash + " falling back to fn", granted("bogus", "fn", "none", "none")}},
        {"command and edit none: no notes",
         {"fn", "none", "none"},
         "press Alt_R\nrelease Alt_R\n",
         {"READY"},
         {granted("fn", "none", "none", "none")}},
        {"dictate none is an unknown name",
         {"none", "none", "none"},
         "press Menu\nrelease Menu\n",
         {"READY", "FN_DOWN", "FN_UP"},
         {"unknown dictate key 'none' " + dash + " falling back to fn", granted("none", "none", "none", "none")}},
        {"names are case-sensitive",
         {"FN", "Right_Opt", "F13", "f20"},
         "",
         {"READY"},
         {"unknown dictate key 'FN' " + dash + " falling back to fn",
          "unknown command key 'Right_Opt' " + dash + " Command Mode disabled",
          "unknown edit key 'F13' " + dash + " Edit Mode disabled",
          "unknown hands-free key 'f20' " + dash + " hands-free disabled", granted("FN", "Right_Opt", "F13", "f20")}},
        {"command equal to dictate",
         {"f13", "f13", "right_ctrl"},
         "press F13\nrelease F13\n",
         {"READY", "FN_DOWN", "FN_UP"},
         {"command key equals dictate key " + dash + " Command Mode disabled",
          granted("f13", "f13", "right_ctrl", "none")}},
        {"edit equal to dictate, hands-free equal to command",
         {"fn", "f14", "fn", "f14"},
         "press F14\nrelease F14\n",
         {"READY", "CMD_DOWN", "CMD_UP"},
         {"edit key collides with another key " + dash + " Edit Mode disabled",
          "hands-free key collides with another key " + dash + " hands-free disabled",
          granted("fn", "f14", "fn", "f14")}},
        {"edit equal to command, hands-free equal to edit",
         {"fn", "left_opt", "left_opt", "left_opt"},
         "",
         {"READY"},
         {"edit key collides with another key " + dash + " Edit Mode disabled",
          "hands-free key collides with another key " + dash + " hands-free disabled",
          granted("fn", "left_opt", "left_opt", "left_opt")}},
        {"collisions are judged on names: an unknown command name may equal the edit name",
         {"fn", "xyz", "xyz", "xyz"},
         "",
         {"READY"},
         {"unknown command key 'xyz' " + dash + " Command Mode disabled",
          "edit key collides with another key " + dash + " Edit Mode disabled",
          "hands-free key collides with another key " + dash + " hands-free disabled",
          granted("fn", "xyz", "xyz", "xyz")}},
        {"hands-free on its own key",
         {"fn", "right_opt", "right_ctrl", "right_cmd"},
         "press Super_R\nrelease Super_R\n",
         {"READY", "AGENT_DOWN", "AGENT_UP"},
         {granted("fn", "right_opt", "right_ctrl", "right_cmd")}},
        {"a modifier pressed while fn is held keeps fn down",
         {},
         "press Menu\npress Shift_L\nrelease Shift_L\nrelease Menu\n",
         {"READY", "FN_DOWN", "FN_UP"},
         {DEFAULTS_GRANTED}},
        {"waiting for trust: keys before the grant are not seen",
         {},
         "untrusted\npress Control_R\nrelease Control_R\ngrant\npress Control_R\nrelease Control_R\n",
         {"READY", "EDIT_DOWN", "EDIT_UP"},
         {"WAITING_FOR_ACCESSIBILITY", DEFAULTS_GRANTED}},
    };
    for (const auto& c : cases) {
        auto r = run_script(c.args, c.script);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, lines(c.out)) << c.name;
        EXPECT_EQ(r.err, lines(c.err)) << c.name;
    }
}

TEST(HotkeyTapTest, TheFnStandInCanBeAnotherKeysym) {
    auto r = run_script({}, "press Menu\nrelease Menu\npress Pause\nrelease Pause\n", "Pause");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines({"READY", "FN_DOWN", "FN_UP"}));
}

TEST(HotkeyTapTest, WithoutADisplayItWaitsAndTheTerminateSignalEndsIt) {
    // No X server answers on this display: the program waits for one,
    // printing nothing on standard output, until it is told to end.
    auto child = platform::process::start({PROGRAM}, true, {"DISPLAY=:987", "CORVOLIN_HOTKEY_SCRIPT="});
    ASSERT_TRUE(child) << child.error();
    std::string err;
    while (err.find('\n') == std::string::npos) {
        pollfd p{child->err_fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char buf[256];
        ssize_t got = ::read(child->err_fd, buf, sizeof buf);
        ASSERT_GT(got, 0);
        err.append(buf, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(err, "WAITING_FOR_ACCESSIBILITY\n");
    platform::process::signal(*child, SIGTERM);
    char buf[64];
    EXPECT_EQ(::read(child->out_fd, buf, sizeof buf), 0) << "nothing on standard output";
    EXPECT_EQ(platform::process::wait(*child), 0);
}

}  // namespace hotkey_tap_scripted_test
