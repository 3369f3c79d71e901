#include "voice/heuristic.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace voice::heuristic {
namespace {

using List = std::initializer_list<std::string_view>;

constexpr std::array<std::pair<std::string_view, ControlAction>, 27> CONTROL_PHRASES{{
    {"undo", ControlAction::Undo},
    {"undo it", ControlAction::Undo},
    {"undo that", ControlAction::Undo},
    {"undo this", ControlAction::Undo},
    {"not that", ControlAction::Undo},
    {"nevermind", ControlAction::Undo},
    {"never mind", ControlAction::Undo},
    {"wrong one", ControlAction::Undo},
    {"scrap that", ControlAction::Undo},
    {"scratch that", ControlAction::Undo},
    {"cancel that", ControlAction::Undo},
    {"delete that", ControlAction::Undo},
    {"remove that", ControlAction::Undo},
    {"forget that", ControlAction::Undo},
    {"take that back", ControlAction::Undo},
    {"try again", ControlAction::Regenerate},
    {"regenerate", ControlAction::Regenerate},
    {"regenerate that", ControlAction::Regenerate},
    {"reword that", ControlAction::Regenerate},
    {"rephrase that", ControlAction::Regenerate},
    {"do that again", ControlAction::Regenerate},
    {"say that again", ControlAction::Regenerate},
    {"one more time", ControlAction::Regenerate},
    {"another version", ControlAction::Regenerate},
    {"give me another one", ControlAction::Regenerate},
    {"give me another version", ControlAction::Regenerate},
    {"say that differently", ControlAction::Regenerate},
}};

const List LEAD_INS = {"please",  "now",     "just", "can",   "could", "would", "you", "ok",       "okay",
                       "alright", "also",    "then", "and",   "so",    "um",    "uh",  "corvolin", "qib",
                       "corvo",   "quickly", "go",   "ahead", "let",   "lets",  "us",  "s",        "i",
                       "we",      "need",    "want", "wanna", "gonna", "like",  "to",  "help",     "me",
                       "try",     "maybe",   "hey",  "will",  "shall", "do"};
const List STRONG_VERBS = {"dm",     "post",    "ping",    "merge",    "assign",   "notify",   "triage",    "delete",
                           "revoke", "archive", "request", "reassign", "unassign", "escalate", "transition"};
const List IMPERATIVE_VERBS = {"send",      "message",   "email",    "reply",  "share",   "create",   "open",
                               "make",      "file",      "log",      "add",    "close",   "review",   "check",
                               "read",      "list",      "find",     "search", "fetch",   "get",      "pull",
                               "summarize", "summarise", "schedule", "book",   "invite",  "update",   "move",
                               "comment",   "tag",       "draft",    "start",  "set",     "look",     "show",
                               "tell",      "give",      "remove",   "write",  "compose", "generate", "prepare"};
const List TOOL_NAMES = {"slack",      "github",  "jira",         "linear",        "notion",        "gmail",
                         "asana",      "trello",  "confluence",   "salesforce",    "hubspot",       "zendesk",
                         "pr",         "prs",     "pull request", "pull requests", "merge request", "repo",
                         "repository", "standup", "sprint",       "backlog",       "changelog"};
const List TOOL_NOUNS = {"issue",   "issues",  "ticket",     "tickets", "branch", "branches",
                         "commit",  "commits", "channel",    "thread",  "inbox",  "calendar",
                         "meeting", "deploy",  "deployment", "release", "epic",   "team"};
const List READ_VERBS = {"get",   "read",  "list",   "find",   "pull",      "look",     "show",
                         "check", "fetch", "review", "search", "summarize", "summarise"};
const List DELIVER_VERBS = {"dm", "send", "post", "ping", "tell", "share", "email", "notify", "message"};
const List SALUTATIONS = {"hi",       "yo",      "hey",     "dear",      "hello",   "thank",    "thanks",
                          "sorry",    "morning", "evening", "afternoon", "welcome", "congrats", "congratulations",
                          "apologies"};
const List FIRST_PERSON = {"i", "we", "my", "im", "id", "our", "ive", "weve"};
const List CONVERSATIONAL_PHRASES = {"check out",    "look into", "looking into",  "get back to",  "look forward",
                                     "checking out", "let me",    "i ll",          "ill take",     "i will",
                                     "we ll",        "on it",     "tell you what", "show of hands"};
const List HEDGE_PHRASES = {" i ll say", " i d say", " i mean", " you know", " or something", " something like that"};
const List DECLARATIVE_WORDS = {"is",  "am",   "be",   "are",  "was",  "has", "had",
                                "isn", "were", "been", "have", "aren", "wasn"};
const List POLITE_OPENERS = {"can", "could", "would", "will", "please", "why don t you"};
const List MAKE_VERBS = {"draft", "write", "create", "compose", "prepare", "generate", "summarize", "summarise"};
const List TEXT_NOUNS = {"copy",     "body",      "text",      "title",      "blurb",   "reply",
                         "message",  "comment",   "caption",   "wording",    "subject", "response",
                         "sentence", "docstring", "paragraph", "description"};
const List DOCUMENT_NOUNS = {"prd",     "doc",     "spec",     "brief",     "notes",     "recap",
                             "draft",   "report",  "agenda",   "update",    "summary",   "outline",
                             "standup", "writeup", "document", "changelog", "postmortem"};
const List REQUEST_PHRASES = {"give me", "show me", "tell me", "get me", "pull up", "list out"};
const List MEMORY_OPENERS = {"remind me",           "remember that",      "remember to",   "note to self",
                             "don t let me forget", "dont let me forget", "make a note to"};

bool in(const List& list, std::string_view word) { return std::find(list.begin(), list.end(), word) != list.end(); }

bool any_word_in(const std::vector<std::string_view>& words, const List& list, std::size_t limit = SIZE_MAX) {
    const std::size_t n = std::min(limit, words.size());
    for (std::size_t i = 0; i < n; ++i)
        if (in(list, words[i])) return true;
    return false;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The first `count` code points of `s`.
std::string_view first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size() && seen < count; ++seen)
        i += text_util::decode_utf8_lenient(s.substr(i)).len;
    return s.substr(0, i);
}

std::string join(const std::vector<std::string>& reasons) {
    std::string out;
    for (const auto& r : reasons) {
        if (!out.empty()) out += ", ";
        out += r;
    }
    return out;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool separated = true;
    while (!text.empty()) {
        const auto d = text_util::decode_utf8_lenient(text);
        text.remove_prefix(d.len);
        if (unicode::is_alphanumeric(d.cp)) {
            out += unicode::lower_char(d.cp);
            separated = false;
        } else if (!separated) {
            out.push_back(' ');
            separated = true;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string_view debug_name(ControlAction action) { return action == ControlAction::Undo ? "Undo" : "Regenerate"; }

std::optional<ControlAction> control_action(std::string_view text) {
    const std::string n = normalize(text);
    for (const auto& [phrase, action] : CONTROL_PHRASES)
        if (phrase == n) return action;
    return std::nullopt;
}

std::vector<std::string> connector_app_fragments() { return CONNECTOR_WORDS(); }

Classification classify(const Utterance& u) {
    const std::string n = normalize(u.transcript);
    if (n.empty()) return Classification::make(Intent::write, Source::heuristic, "nothing but punctuation", 0.99f);

    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        const std::size_t space = n.find(' ', start);
        words.emplace_back(std::string_view(n).substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }

    if (control_action(u.transcript))
        return Classification::make(Intent::control, Source::heuristic, "control phrase", 0.95f);

    if (n.size() >= 9)
        for (std::string_view opener : MEMORY_OPENERS)
            if (n.starts_with(opener)) {
                const bool sized = words.size() >= 4 && words.size() <= 30;
                return Classification::make(Intent::memory, Source::heuristic,
                                            "memory opener '" + std::string(opener) + "'", sized ? 0.88f : 0.55f);
            }

    std::vector<std::string> reasons;
    float score = 0.0f;
    std::string_view first_real;
    for (auto w : words)
        if (!in(LEAD_INS, w)) {
            first_real = w;
            break;
        }
    if (in(STRONG_VERBS, first_real)) {
        score = 0.55f;
        reasons.emplace_back("strong imperative verb");
    } else if (in(IMPERATIVE_VERBS, first_real)) {
        score = 0.35f;
        reasons.emplace_back("imperative verb");
    } else if (any_word_in(words, STRONG_VERBS)) {
        score = 0.15f;
        reasons.emplace_back("action verb");
    }

    int tools = 0;
    for (std::string_view t : TOOL_NAMES)
        if (t.find(' ') == std::string_view::npos ? std::find(words.begin(), words.end(), t) != words.end()
                                                  : contains(n, t))
            ++tools;
    const bool tool_named = tools >= 1;
    const bool tool_noun = any_word_in(words, TOOL_NOUNS);
    if (tools >= 1) {
        score += 0.35f;
        reasons.emplace_back("names a tool");
        if (tools >= 2) {
            score += 0.15f;
            reasons.emplace_back("spans multiple tools");
        }
    } else if (tool_noun) {
        score += 0.15f;
        reasons.emplace_back("tool-ish noun");
    }

    const std::string bundle = unicode::to_lower(u.bundle_id);
    const std::string host = host_of(u.url);
    bool inside = false;
    for (const auto& f : connector_app_fragments())
        if (contains(bundle, f) || contains(host, f)) {
            inside = true;
            break;
        }
    if (inside && !tool_named) {
        score += 0.15f;
        reasons.emplace_back("inside a connected app");
    }

    if ((tool_named || tool_noun || inside) && any_word_in(words, READ_VERBS) && any_word_in(words, DELIVER_VERBS)) {
        score += 0.15f;
        reasons.emplace_back("reads then delivers");
    }

    if (in(SALUTATIONS, words.front())) {
        score += -0.55f;
        reasons.emplace_back("opens with a salutation");
    }

    if (words.size() > 40) {
        score += -0.3f;
        reasons.emplace_back("long-form");
    } else if (words.size() > 25) {
        score += -0.15f;
    }

    const auto sentence_marks = std::count_if(u.transcript.begin(), u.transcript.end(),
                                              [](char c) { return c == '.' || c == '!' || c == '?'; });
    if (sentence_marks >= 2) {
        score += -0.15f;
        reasons.emplace_back("multi-sentence prose");
    }

    if (!text_util::trim_white_space(u.selection).empty()) {
        score += -0.25f;
        reasons.emplace_back("text is selected");
    }

    if (any_word_in(words, FIRST_PERSON, 6)) {
        score += -0.15f;
        reasons.emplace_back("first-person narration");
    }

    const std::string_view head = first_chars(n, 24);
    const bool conversational =
        std::any_of(CONVERSATIONAL_PHRASES.begin(), CONVERSATIONAL_PHRASES.end(),
                    [&](std::string_view p) { return contains(head, p); }) ||
        std::any_of(HEDGE_PHRASES.begin(), HEDGE_PHRASES.end(), [&](std::string_view p) { return contains(n, p); });
    if (conversational) {
        score += -0.45f;
        reasons.emplace_back("conversational phrasing");
    }

    if (any_word_in(words, DECLARATIVE_WORDS, 6)) {
        score += -0.4f;
        reasons.emplace_back("declarative, not imperative");
    }

    std::string_view spoken = u.transcript;
    while (!spoken.empty()) {
        // Trailing white space, Unicode's definition.
        std::size_t start = spoken.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(spoken[start]) & 0xC0) == 0x80) --start;
        const auto d = text_util::decode_utf8_lenient(spoken.substr(start));
        if (!unicode::is_white_space(d.cp) || start + d.len != spoken.size()) break;
        spoken.remove_suffix(d.len);
    }
    const bool polite =
        std::any_of(POLITE_OPENERS.begin(), POLITE_OPENERS.end(), [&](std::string_view p) { return n.starts_with(p); });
    if (spoken.ends_with('?') && !polite) {
        score += -0.35f;
        reasons.emplace_back("a question, not an instruction");
    }

    if (any_word_in(words, MAKE_VERBS) && any_word_in(words, TEXT_NOUNS)) {
        score += -0.45f;
        reasons.emplace_back("composing text, not acting");
    }

    score = std::clamp(score, 0.0f, 1.0f);
    if (score < 0.45f) {
        const float confidence = std::clamp(1.0f - score, 0.5f, 0.99f);
        return Classification::make(Intent::write, Source::heuristic,
                                    reasons.empty() ? std::string("no execution signals") : join(reasons), confidence);
    }
    const bool request =
        std::any_of(REQUEST_PHRASES.begin(), REQUEST_PHRASES.end(), [&](std::string_view p) { return contains(n, p); });
    const bool makes_document =
        any_word_in(words, MAKE_VERBS) && any_word_in(words, DOCUMENT_NOUNS) && !any_word_in(words, DELIVER_VERBS);
    const Intent lane = (request || makes_document) ? Intent::mixed : Intent::execute;
    const float cap = (score >= 0.85f && tool_named) ? 0.93f : 0.84f;
    return Classification::make(lane, Source::heuristic, join(reasons), std::min(score, cap));
}

}  // namespace voice::heuristic
