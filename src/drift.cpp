#include "drift.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

#include "diag.hpp"
#include "events.hpp"
#include "languages.hpp"
#include "script.hpp"

namespace {

struct DriftState {
    std::mutex mutex;
    Drift value;
};

// Created on first use; lives for the rest of the process.
DriftState& drift() {
    static DriftState* state = new DriftState;
    return *state;
}

// The text before the first "_" or "-", trimmed and ASCII lower-cased.
std::string primary_subtag(std::string_view code) {
    std::string_view head = code.substr(0, code.find_first_of("_-"));
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!head.empty() && space(head.front())) head.remove_prefix(1);
    while (!head.empty() && space(head.back())) head.remove_suffix(1);
    std::string out(head);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const LanguageSuggest& s) {
    nlohmann::ordered_json out;
    out["detected"] = s.detected;
    out["detected_name"] = s.detected_name;
    out["current"] = s.current;
    return out;
}

Drift drift_state() {
    std::lock_guard lock(drift().mutex);
    return drift().value;
}

void reset_drift() {
    std::lock_guard lock(drift().mutex);
    drift().value = Drift{};
}

void note_detected_language(framework::App& app, std::string_view transcript, std::string_view detected_lang,
                            bool low_confidence, std::span<const std::string> languages) {
    if (languages.empty() || detected_lang.empty() || low_confidence) {
        reset_drift();
        return;
    }
    const std::string subtag = primary_subtag(detected_lang);
    for (const auto& code : languages)
        if (primary_subtag(code) == subtag) {
            reset_drift();
            return;
        }
    if (!script::matches_language(subtag, transcript)) {
        reset_drift();
        return;
    }

    std::uint32_t streak = 0;
    {
        std::lock_guard lock(drift().mutex);
        Drift& d = drift().value;
        if (!d.last || *d.last != subtag) {
            d.last = subtag;
            d.streak = 1;
        } else {
            ++d.streak;
        }
        streak = d.streak;
    }

    std::string set;
    for (const auto& code : languages) {
        if (!set.empty()) set += ", ";
        set += code;
    }
    diag::out("[language] detected '" + subtag + "' outside the set [" + set + "] (streak " + std::to_string(streak) +
              "/" + std::to_string(DRIFT_STREAK_TO_SUGGEST) + ")");

    if (streak >= DRIFT_STREAK_TO_SUGGEST) {
        reset_drift();
        LanguageSuggest suggest{subtag, languages::language_display_name(subtag),
                                std::vector<std::string>(languages.begin(), languages.end())};
        events::send(app, "language:suggest", to_json(suggest));
    }
}
