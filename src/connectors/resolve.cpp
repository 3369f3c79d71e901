#include "connectors/resolve.hpp"

#include <nlohmann/json.hpp>

#include "base/text_util.hpp"

namespace connectors::resolve {
namespace {

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = path.find('.', start);
        parts.emplace_back(path.substr(start, dot == path.npos ? path.npos : dot - start));
        if (dot == path.npos) return parts;
        start = dot + 1;
    }
}

const nlohmann::json* walk(const nlohmann::json& args, std::string_view path) {
    const nlohmann::json* at = &args;
    for (const auto& part : split(path)) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(part);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::string_view trimmed(std::string_view s) { return text_util::trim_white_space(s); }

// ASCII digits only, one leading "+" allowed, within 64 bits.
bool is_u64_text(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    return true;
}

std::optional<std::string> non_blank_text(const nlohmann::json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (trimmed(s).empty()) return std::nullopt;
    return s;
}

std::string wanted_form(std::string_view s) { return text_util::ascii_lower(trimmed(s)); }

}  // namespace

std::optional<std::string> pending_name(const nlohmann::json& args, std::string_view path) {
    if (auto text = non_blank_text(walk(args, path)); text && !is_u64_text(*text)) return text;
    const auto dot = path.rfind('.');
    if (dot == path.npos) return std::nullopt;
    return non_blank_text(walk(args, std::string(path.substr(0, dot)) + ".name"));
}

std::optional<std::string> pick_id(const std::vector<nlohmann::json>& choices, std::string_view name,
                                   std::string_view match_field, std::string_view value_field) {
    const std::string wanted = wanted_form(name);
    const std::string match(match_field);
    auto label = [&](const nlohmann::json& choice) -> std::optional<std::string> {
        if (!choice.is_object()) return std::nullopt;
        auto it = choice.find(match);
        if (it == choice.end() || !it->is_string()) return std::nullopt;
        return wanted_form(it->get_ref<const std::string&>());
    };
    const nlohmann::json* taken = nullptr;
    for (const auto& c : choices)
        if (label(c) == wanted) {
            taken = &c;
            break;
        }
    if (!taken) {
        for (const auto& c : choices) {
            auto l = label(c);
            if (!l || l->find(wanted) == std::string::npos) continue;
            if (taken) return std::nullopt;  // an ambiguous name is not guessed
            taken = &c;
        }
    }
    if (!taken) return std::nullopt;
    auto it = taken->find(std::string(value_field));
    if (it == taken->end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

void set(nlohmann::json& args, std::string_view path, nlohmann::json value) {
    const auto parts = split(path);
    if (!args.is_object()) args = nlohmann::json::object();
    nlohmann::json* at = &args;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        nlohmann::json& next = (*at)[parts[i]];
        if (!next.is_object()) next = nlohmann::json::object();
        at = &next;
    }
    (*at)[parts.back()] = std::move(value);
}

void apply(nlohmann::json& args, std::string_view path, std::string_view id) {
    set(args, path, nlohmann::json(std::string(id)));
    const auto dot = path.rfind('.');
    if (dot == path.npos) return;
    const std::string parent(path.substr(0, dot));
    const nlohmann::json* holder = walk(args, parent);
    if (!holder || !holder->is_object() || !holder->contains("name")) return;
    nlohmann::json without = *holder;
    without.erase("name");
    set(args, parent, std::move(without));
}

}  // namespace connectors::resolve
