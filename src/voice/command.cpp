#include "voice/command.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace command {
namespace {

constexpr std::array<std::string_view, 36> EDIT_VERBS = {
    "make",      "fix",      "rewrite",         "reword",         "rephrase", "shorten",  "summarize", "summarise",
    "expand",    "lengthen", "translate",       "turn",           "convert",  "change",   "improve",   "polish",
    "format",    "reformat", "correct",         "simplify",       "clarify",  "tighten",  "structure", "restructure",
    "proofread", "edit",     "capitalize",      "capitalise",     "bullet",   "condense", "elaborate", "paraphrase",
    "punctuate", "trim",     "professionalize", "professionalise"};
constexpr std::array<std::string_view, 16> REFERENTS = {
    "this",          "it",           "that",        "these",        "those",
    "everything",    "the text",     "the wording", "the response", "the selection",
    "the paragraph", "the sentence", "the message", "the above",    "the whole thing",
    "the tone"};
constexpr std::array<std::string_view, 16> STYLE_WORDS = {
    "concise",  "professional", "formal",   "casual",   "shorter",     "longer",   "clearer", "simpler",
    "polished", "precise",      "accurate", "friendly", "grammatical", "readable", "punchy",  "brief"};
constexpr std::array<std::string_view, 10> SKIP_WORDS = {"ok",   "now",  "can",   "you",   "hey",
                                                         "just", "okay", "could", "would", "please"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty()) {
        s.remove_prefix(text_util::decode_utf8_lenient(s).len);
        ++n;
    }
    return n;
}

}  // namespace

std::string_view debug_name(CommandKind kind) {
    return kind == CommandKind::Instruction ? "Instruction" : "Replacement";
}

CommandKind classify(std::string_view transcript, std::string_view selection) {
    if (text_util::trim_white_space(selection).empty()) return CommandKind::Replacement;
    const std::string lower = unicode::to_lower(transcript);
    std::vector<std::string> words;
    std::string current;
    for (std::string_view rest = lower; !rest.empty();) {
        const auto d = text_util::decode_utf8_lenient(rest);
        if (unicode::is_alphanumeric(d.cp)) {
            current.append(rest.substr(0, d.len));
        } else if (!current.empty()) {
            words.push_back(unicode::to_lower(current));
            current.clear();
        }
        rest.remove_prefix(d.len);
    }
    if (!current.empty()) words.push_back(unicode::to_lower(current));
    if (words.empty()) return CommandKind::Replacement;

    bool leading_verb = false;
    for (const auto& w : words)
        if (!in(SKIP_WORDS, w)) {
            leading_verb = in(EDIT_VERBS, w);
            break;
        }
    const bool any_verb = std::any_of(words.begin(), words.end(), [](const auto& w) { return in(EDIT_VERBS, w); });
    const bool referent = std::any_of(REFERENTS.begin(), REFERENTS.end(), [&](std::string_view r) {
        if (r.find(' ') != std::string_view::npos) return lower.find(r) != std::string::npos;
        return std::find(words.begin(), words.end(), r) != words.end();
    });
    const bool style = std::any_of(words.begin(), words.end(), [](const auto& w) { return in(STYLE_WORDS, w); });
    const double m = static_cast<double>(scalar_count(transcript));
    const double n = static_cast<double>(scalar_count(selection));

    if (leading_verb) return CommandKind::Instruction;
    if (any_verb && (referent || (0.6 * std::max(n, 1.0) > m && words.size() <= 40))) return CommandKind::Instruction;
    if (!any_verb && referent && style) return CommandKind::Instruction;
    return CommandKind::Replacement;
}

std::string system_prompt(bool has_selection) {
    if (!has_selection)
        return "You are CorvoLin's inline dictation. The user dictated some text. Produce a clean version of exactly "
               "what they said \u2014 fix grammar, filler words, punctuation, and capitalization, but keep ALL of "
               "their content and never shorten, summarize, or drop anything. Output ONLY that text \u2014 no "
               "preamble, quotes, or explanation.";
    return "You are CorvoLin's inline rewrite. The user SELECTED a portion of text and then DICTATED what should "
           "replace it. Produce the replacement from their dictation.\n"
           "RULES:\n"
           "- The DICTATION is the content. Keep ALL of it \u2014 never shorten, summarize, omit, cut, or drop "
           "anything the user said. Every point and detail they spoke must appear in the result; it should be the "
           "same length or longer, never trimmed down.\n"
           "- Clean it up only: fix grammar, remove filler words (um, uh, like), fix punctuation and capitalization, "
           "and format it naturally so it reads well in place of the selection.\n"
           "- Understand and apply the user's intent faithfully, but do NOT invent information they did not say.\n"
           "- ONLY if the dictation is unmistakably a short command ABOUT the selection (e.g. \"make this formal\", "
           "\"fix the grammar\", \"translate this\") should you instead transform the selected text per that "
           "command.\n"
           "- Output ONLY the replacement text \u2014 no preamble, quotes, notes, or code fences.";
}

std::string instruction_system_prompt() {
    return "You are CorvoLin's inline editor. The user SELECTED a portion of text and then spoke an INSTRUCTION "
           "describing how to change it. Apply the instruction to the selected text and return the edited text.\n"
           "RULES:\n"
           "- The DICTATION is a COMMAND, not content. NEVER copy the instruction's words into the output (do not "
           "write phrases like \"make this concise\" or \"structure the response\" into the text).\n"
           "- Transform the SELECTED TEXT according to the instruction \u2014 e.g. make it concise, more "
           "professional, fix grammar, translate it, restructure it, or turn it into bullet points.\n"
           "- Preserve the selection's actual meaning and facts. Do NOT invent new information unless the "
           "instruction explicitly asks you to add something.\n"
           "- Output ONLY the edited replacement text \u2014 no preamble, quotes, notes, the original instruction, "
           "or code fences.";
}

std::string compose_user(std::string_view dictation, std::string_view selection) {
    if (selection.empty()) return "DICTATION:\n" + std::string(dictation);
    return "SELECTED TEXT (to be replaced):\n" + std::string(selection) +
           "\n\nDICTATION (the new content to put in its place):\n" + std::string(dictation);
}

std::string compose_instruction_user(std::string_view instruction, std::string_view selection) {
    return "SELECTED TEXT (edit this):\n" + std::string(selection) +
           "\n\nINSTRUCTION (how to change it \u2014 do NOT echo these words):\n" + std::string(instruction);
}

}  // namespace command
