#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "voice/heuristic.hpp"
#include "voice/intent_corrections.hpp"
#include "voice/model.hpp"
#include "voice/voice.hpp"

namespace voice {

const Tiers& default_tiers() {
    static const Tiers tiers{corrections::lookup, heuristic::classify, model::classify};
    return tiers;
}

Classification classify(framework::App& app, const Utterance& utterance, bool allow_model, const Tiers& tiers) {
    const auto started = clk::now();
    Classification verdict;
    if (text_util::trim_white_space(utterance.transcript).empty()) {
        verdict = Classification::make(Intent::write, Source::heuristic, "empty transcript", 0.99f);
    } else if (auto pinned = tiers.pinned(app, utterance.transcript)) {
        verdict = Classification::make(*pinned, Source::corrected, "user correction", 1.0f);
    } else {
        const Classification local = tiers.heuristic(utterance);
        const float c = local.confidence;
        if (!allow_model || c >= 0.85f || (c >= 0.6f && local.intent == Intent::write)) {
            verdict = local;
        } else if (auto asked = tiers.model(app, utterance)) {
            verdict = *asked;
        } else if (c >= 0.6f) {
            verdict = local;
        } else {
            verdict = Classification::make(Intent::write, Source::fallback,
                                           "model unavailable \u2014 defaulting to write", 0.99f);
        }
    }
    verdict.elapsed_ms = clk::ms_since(started);
    char confidence[32];
    std::snprintf(confidence, sizeof confidence, "%.2f", static_cast<double>(verdict.confidence));
    diag::out("[intent] " + std::string(name(verdict.intent)) + " conf=" + confidence +
              " via=" + std::string(name(verdict.source)) + " in " + std::to_string(verdict.elapsed_ms) + "ms (" +
              verdict.reason + ")");
    return verdict;
}

}  // namespace voice
