#include "tap.hpp"

#include <map>
#include <utility>

namespace tap {
namespace {

const std::map<std::string, Trigger>& name_table() {
    using K = Trigger::Kind;
    static const std::map<std::string, Trigger> table = {
        {"fn", {K::fn_flag, FLAG_FUNCTION, 0}},
        {"right_cmd", {K::modifier, FLAG_COMMAND, 54}},
        {"left_cmd", {K::modifier, FLAG_COMMAND, 55}},
        {"right_opt", {K::modifier, FLAG_OPTION, 61}},
        {"left_opt", {K::modifier, FLAG_OPTION, 58}},
        {"right_ctrl", {K::modifier, FLAG_CONTROL, 62}},
        {"left_ctrl", {K::modifier, FLAG_CONTROL, 59}},
        {"right_shift", {K::modifier, FLAG_SHIFT, 60}},
        {"left_shift", {K::modifier, FLAG_SHIFT, 56}},
        {"f13", {K::function_key, 0, 105}},
        {"f14", {K::function_key, 0, 107}},
        {"f15", {K::function_key, 0, 113}},
        {"f16", {K::function_key, 0, 106}},
        {"f17", {K::function_key, 0, 64}},
        {"f18", {K::function_key, 0, 79}},
        {"f19", {K::function_key, 0, 80}},
    };
    return table;
}

struct ModifierKey {
    std::uint16_t key_code;
    std::uint64_t flag;
};

// Modifier keysyms and the physical key each stands for. The right Alt key
// is AltGr (ISO_Level3_Shift) on many layouts: it is still the right Option.
const std::map<std::string, ModifierKey>& modifier_keysyms() {
    static const std::map<std::string, ModifierKey> table = {
        {"Super_R", {54, FLAG_COMMAND}},         {"Super_L", {55, FLAG_COMMAND}}, {"Alt_R", {61, FLAG_OPTION}},
        {"ISO_Level3_Shift", {61, FLAG_OPTION}}, {"Alt_L", {58, FLAG_OPTION}},    {"Control_R", {62, FLAG_CONTROL}},
        {"Control_L", {59, FLAG_CONTROL}},       {"Shift_R", {60, FLAG_SHIFT}},   {"Shift_L", {56, FLAG_SHIFT}},
    };
    return table;
}

const std::map<std::string, std::uint16_t>& function_keysyms() {
    static const std::map<std::string, std::uint16_t> table = {
        {"F13", 105}, {"F14", 107}, {"F15", 113}, {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80},
    };
    return table;
}

std::optional<Channel> make_channel(const Trigger& trigger, std::string down, std::string up) {
    return Channel{trigger, std::move(down), std::move(up), false};
}

}  // namespace

std::optional<Trigger> trigger_for(const std::string& name) {
    auto it = name_table().find(name);
    if (it == name_table().end()) return std::nullopt;
    return it->second;
}

std::array<std::string, 4> key_names(int argc, char** argv) {
    std::array<std::string, 4> names = {"fn", "right_opt", "right_ctrl", "none"};
    for (int i = 1; i < argc && i <= 4; ++i) names[static_cast<std::size_t>(i - 1)] = argv[i];
    return names;
}

std::vector<Channel> build_channels(const std::array<std::string, 4>& names,
                                    const std::function<void(const std::string&)>& note) {
    const auto& [dictate, command, edit, agent] = names;
    std::vector<Channel> channels;

    auto dictate_trigger = trigger_for(dictate);
    if (!dictate_trigger) {
        note("unknown dictate key '" + dictate + "' \u2014 falling back to fn");
        dictate_trigger = Trigger{Trigger::Kind::fn_flag, FLAG_FUNCTION, 0};
    }
    channels.push_back(*make_channel(*dictate_trigger, "FN_DOWN", "FN_UP"));

    if (command != "none" && command == dictate) {
        note("command key equals dictate key \u2014 Command Mode disabled");
    } else if (command != "none") {
        if (auto t = trigger_for(command))
            channels.push_back(*make_channel(*t, "CMD_DOWN", "CMD_UP"));
        else
            note("unknown command key '" + command + "' \u2014 Command Mode disabled");
    }

    if (edit != "none" && (edit == dictate || edit == command)) {
        note("edit key collides with another key \u2014 Edit Mode disabled");
    } else if (edit != "none") {
        if (auto t = trigger_for(edit))
            channels.push_back(*make_channel(*t, "EDIT_DOWN", "EDIT_UP"));
        else
            note("unknown edit key '" + edit + "' \u2014 Edit Mode disabled");
    }

    if (agent != "none" && (agent == dictate || agent == command || agent == edit)) {
        note("hands-free key collides with another key \u2014 hands-free disabled");
    } else if (agent != "none") {
        if (auto t = trigger_for(agent))
            channels.push_back(*make_channel(*t, "AGENT_DOWN", "AGENT_UP"));
        else
            note("unknown hands-free key '" + agent + "' \u2014 hands-free disabled");
    }
    return channels;
}

bool needs_key_monitor(const std::vector<Channel>& channels) {
    for (const auto& c : channels)
        if (c.trigger.kind == Trigger::Kind::function_key) return true;
    return false;
}

std::vector<std::string> keysyms_to_grab(const std::vector<Channel>& channels, const std::string& fn_keysym) {
    std::vector<std::string> out;
    auto add = [&](const std::string& keysym) {
        for (const auto& k : out)
            if (k == keysym) return;
        out.push_back(keysym);
    };
    for (const auto& c : channels) {
        if (c.trigger.kind == Trigger::Kind::fn_flag) {
            // A modifier standing in for fn stays a modifier: grabbing it
            // would break the shortcuts it takes part in.
            if (!modifier_keysyms().contains(fn_keysym)) add(fn_keysym);
        } else if (c.trigger.kind == Trigger::Kind::function_key) {
            for (const auto& [keysym, code] : function_keysyms())
                if (code == c.trigger.key_code) add(keysym);
        }
    }
    return out;
}

Tap::Tap(std::vector<Channel> channels, std::string fn_keysym, std::function<void(const std::string&)> emit)
    : channels_(std::move(channels)), fn_keysym_(std::move(fn_keysym)), emit_(std::move(emit)) {}

std::uint64_t Tap::held_flags() const {
    std::uint64_t flags = 0;
    for (const auto& keysym : held_) {
        if (keysym == fn_keysym_) flags |= FLAG_FUNCTION;
        auto it = modifier_keysyms().find(keysym);
        if (it != modifier_keysyms().end()) flags |= it->second.flag;
    }
    return flags;
}

void Tap::on_key_event(const KeyEvent& event) {
    auto modifier = modifier_keysyms().find(event.keysym);
    const bool is_modifier = modifier != modifier_keysyms().end();
    if (is_modifier || event.keysym == fn_keysym_) {
        // A modifier's state changes only on a real press or release.
        const bool changed = event.down ? held_.insert(event.keysym).second : held_.erase(event.keysym) > 0;
        if (changed && !event.repeat) {
            const std::uint16_t code = is_modifier ? modifier->second.key_code : FN_KEY_CODE;
            const std::uint64_t flags = held_flags();
            for (auto& c : channels_) on_flags_changed(c, code, flags);
        }
    }
    auto function = function_keysyms().find(event.keysym);
    if (function != function_keysyms().end())
        for (auto& c : channels_) on_key(c, function->second, event.down, event.repeat);
}

void Tap::on_flags_changed(Channel& channel, std::uint16_t key_code, std::uint64_t flags) {
    switch (channel.trigger.kind) {
        case Trigger::Kind::modifier:
            if (key_code != channel.trigger.key_code) return;
            if ((flags & channel.trigger.flags) == channel.trigger.flags)
                press(channel);
            else
                release(channel);
            return;
        case Trigger::Kind::fn_flag:
            if (flags & FLAG_FUNCTION)
                press(channel);
            else
                release(channel);
            return;
        case Trigger::Kind::function_key: return;
    }
}

void Tap::on_key(Channel& channel, std::uint16_t key_code, bool down, bool repeat) {
    if (channel.trigger.kind != Trigger::Kind::function_key || channel.trigger.key_code != key_code) return;
    if (down) {
        if (!repeat) press(channel);
    } else {
        release(channel);
    }
}

void Tap::press(Channel& channel) {
    if (channel.is_down) return;
    channel.is_down = true;
    emit_(channel.down_msg);
}

void Tap::release(Channel& channel) {
    if (!channel.is_down) return;
    channel.is_down = false;
    emit_(channel.up_msg);
}

}  // namespace tap
