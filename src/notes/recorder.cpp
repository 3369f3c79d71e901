#include "notes/recorder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/text_util.hpp"
#include "notes/sysaudio.hpp"
#include "platform/permissions.hpp"
#include "store/config.hpp"
#include "store/languages.hpp"
#include "store/settings.hpp"
#include "vocab/dictionary.hpp"

namespace notes {

namespace {
const char* const UNTITLED = "Untitled meeting";

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

const char* permission_text(platform::permissions::Permission p) {
    switch (p) {
        case platform::permissions::Permission::granted: return "granted";
        case platform::permissions::Permission::denied: return "denied";
        case platform::permissions::Permission::undetermined: break;
    }
    return "undetermined";
}
}  // namespace

std::expected<std::string, std::string> soniox_key() {
    auto key = config::trimmed_env("SONIOX_API_KEY");
    if (!key || trimmed(*key).empty())
        return std::unexpected(std::string("No SONIOX_API_KEY configured — add it to .env and restart"));
    return trimmed(*key);
}

nlohmann::json json_stage(const std::string& stage, const std::string& meeting_id) {
    return nlohmann::json{{"meeting", meeting_id}, {"stage", stage}};
}

std::vector<std::string> dictionary_terms(const std::vector<dictionary::DictEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (!e.deleted && !text_util::trim_white_space(e.word).empty()) out.push_back(e.word);
    return out;
}

std::vector<std::string> language_hints(const settings::Settings& s) {
    std::vector<std::string> codes = s.languages.languages;
    if (codes.empty()) codes = {s.languages.input};
    std::vector<std::string> out;
    for (const auto& raw : codes) {
        std::string code = trimmed(raw);
        if (code.empty() || code == "auto") continue;
        code = text_util::ascii_lower(trimmed(code.substr(0, code.find_first_of("-_"))));
        if (code.empty() || std::find(out.begin(), out.end(), code) != out.end()) continue;
        out.push_back(code);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> context_pairs(const std::string& title, const settings::Settings& s) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string topic = trimmed(title);
    if (!topic.empty() && text_util::ascii_lower(topic) != text_util::ascii_lower(UNTITLED))
        out.emplace_back("topic", topic);
    std::string code = trimmed(s.languages.input);
    if (!code.empty() && code != "auto") {
        auto name = languages::name(code);
        out.emplace_back("spoken language", name ? std::string(*name) : code);
    }
    return out;
}

nlohmann::ordered_json readiness() {
    const bool supported = sysaudio::imp::available();
    nlohmann::ordered_json j;
    j["key"] = soniox_key().has_value();
    j["microphone"] = permission_text(platform::permissions::microphone());
    j["system_audio"] = supported && platform::permissions::screen_capture_preflight();
    j["system_audio_supported"] = supported;
    return j;
}

}  // namespace notes
