#include "dictation/drift.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

#include "base/diag.hpp"
#include "events/events.hpp"
#include "store/languages.hpp"
#include "vocab/script.hpp"

namespace drift {

namespace {

struct DriftState {
    std::mutex mutex;
    Drift value;
};

// Created on first use; lives for the rest of the process.
DriftState& shared_drift() {
    static DriftState* state = new DriftState;
    return *state;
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
    std::lock_guard lock(shared_drift().mutex);
    return shared_drift().value;
}

void reset_drift() {
    std::lock_guard lock(shared_drift().mutex);
    shared_drift().value = Drift{};
}

void note_detected_language(framework::App& app, std::string_view transcript, std::string_view detected_lang,
                            bool low_confidence, std::span<const std::string> languages) {
    if (languages.empty() || detected_lang.empty() || low_confidence) {
        reset_drift();
        return;
    }
    const std::string subtag = languages::primary_subtag(detected_lang);
    for (const auto& code : languages)
        if (languages::primary_subtag(code) == subtag) {
            reset_drift();
            return;
        }
    if (!script::matches_language(subtag, transcript)) {
        reset_drift();
        return;
    }

    std::uint32_t streak = 0;
    {
        std::lock_guard lock(shared_drift().mutex);
        Drift& d = shared_drift().value;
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

}  // namespace drift
