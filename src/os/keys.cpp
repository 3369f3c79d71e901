#include "os/keys.hpp"

#include <utility>

#include "platform/keys.hpp"
#include "platform/process.hpp"

namespace keys {

namespace pk = platform::keys;

bool command_key(std::uint16_t code) { return pk::current().post(code, true); }

bool plain_key(std::uint16_t code) { return pk::current().post(code, false); }

bool command_key_applescript(std::string_view c) {
    const std::string script =
        "tell application \"System Events\" to keystroke \"" + std::string(c) + "\" using command down";
    auto ran = platform::process::run({"osascript", "-e", script});
    return ran && ran->status == 0 && ran->signal == 0;
}

std::vector<std::string> modifiers_held() {
    static const std::pair<std::uint16_t, const char*> table[] = {
        {pk::KEY_COMMAND, "Command"},     {pk::KEY_SHIFT, "Shift"},           {pk::KEY_OPTION, "Option"},
        {pk::KEY_CONTROL, "Control"},     {pk::KEY_COMMAND_RIGHT, "Command"}, {pk::KEY_SHIFT_RIGHT, "Shift"},
        {pk::KEY_OPTION_RIGHT, "Option"}, {pk::KEY_CONTROL_RIGHT, "Control"},
    };
    pk::Keys& k = pk::current();
    std::vector<std::string> names;
    for (const auto& [code, name] : table) {
        if (!k.key_down(code)) continue;
        bool seen = false;
        for (const auto& n : names) seen = seen || n == name;
        if (!seen) names.emplace_back(name);
    }
    return names;
}

}  // namespace keys
