#include "voice/model.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "speech/openrouter.hpp"

namespace voice::model {
namespace {

constexpr std::array<std::pair<std::string_view, Intent>, 5> LANE_WORDS = {{
    {"execute", Intent::execute},
    {"mixed", Intent::mixed},
    {"control", Intent::control},
    {"memory", Intent::memory},
    {"write", Intent::write},
}};

// A run of digits and full stops read as a decimal number: "1." is 1,
// ".5" is 0.5; "0.8." or a lone "." is not a number.
std::optional<double> read_run(std::string_view run) {
    const auto dot = run.find('.');
    if (dot != std::string_view::npos && run.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
    if (run == ".") return std::nullopt;
    std::string text(run);
    if (text.front() == '.') text.insert(text.begin(), '0');
    if (text.back() == '.') text.pop_back();
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

const std::string& system_prompt() {
    static const std::string prompt =
        "You are CorvoLin's intent classifier. CorvoLin is a voice layer: the user speaks, and their words either "
        "become text at their cursor or become actions on their connected tools.\n"
        "Classify the utterance into exactly one lane:\n"
        "- write: the words are content the user wants typed (messages, notes, code comments, email bodies, prose). "
        "This is the default and by far the most common.\n"
        "- execute: an instruction to act on connected tools (GitHub, Slack, Jira, Linear, Calendar, Gmail, Notion) "
        "where the result does NOT go to the cursor.\n"
        "- mixed: needs data from those tools AND produces text at the cursor.\n"
        "- control: a command aimed at CorvoLin itself (undo, try again).\n"
        "- memory: something to remember and surface later.\n"
        "CRITICAL RULE: when torn between write and execute, always answer write. A wrongly typed sentence costs "
        "the user two seconds. A wrongly executed action costs their trust.\n"
        "A message that opens by addressing a person ('Hey Oskan, ...') is write, even if it mentions PRs, "
        "tickets or channels.\n"
        "Answer with ONLY the lane and your confidence from 0 to 1, separated by a space. Example: write 0.95\n"
        "No explanation, no punctuation, no other words.";
    return prompt;
}

std::string user_message(const Utterance& u) {
    std::string out = "The user is in " + u.where_am_i() + ".\n";
    if (!text_util::trim_white_space(u.selection).empty()) out += "They have text selected in that app.\n";
    out += "They said:\n";
    out += text_util::trim_white_space(u.transcript);
    return out;
}

std::optional<Classification> parse_reply(std::string_view reply) {
    const std::string a = unicode::to_lower(reply);
    std::optional<Intent> lane;
    std::size_t earliest = std::string::npos;
    for (const auto& [word, intent] : LANE_WORDS) {
        const auto at = a.find(word);
        if (at != std::string::npos && (earliest == std::string::npos || at < earliest)) {
            earliest = at;
            lane = intent;
        }
    }
    if (!lane) return std::nullopt;
    float confidence = 0.75f;
    for (std::size_t i = 0; i < a.size();) {
        auto is_run_char = [&](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        if (!is_run_char(a[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < a.size() && is_run_char(a[j])) ++j;
        auto value = read_run(std::string_view(a).substr(i, j - i));
        i = j;
        if (value && *value >= 0.0 && *value <= 1.0) {
            confidence = static_cast<float>(*value);
            break;
        }
    }
    return Classification::make(*lane, Source::model, "model classifier", confidence);
}

std::optional<Classification> classify(framework::App& app, const Utterance& utterance) {
    const auto started = clk::now();
    auto reply = openrouter::classify_intent(app, system_prompt(), user_message(utterance), BUDGET);
    if (!reply) {
        diag::out("[intent] model tier unavailable (" + reply.error().text + ") \u2014 keeping the local answer");
        return std::nullopt;
    }
    auto verdict = parse_reply(*reply);
    if (!verdict) {
        const auto ms = clk::ms_since(started);
        diag::out("[intent] model tier returned an unparseable answer in " + std::to_string(ms) + "ms");
    }
    return verdict;
}

}  // namespace voice::model
