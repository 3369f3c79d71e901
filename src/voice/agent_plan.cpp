// Planning a round of tool calls with the language model, the known facts it
// is shown, spoken names turned into ids, and composing the answer.
#include <algorithm>
#include <numeric>

#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "speech/openrouter.hpp"
#include "voice/agent.hpp"
#include "voice/agent_text.hpp"

namespace voice::agent {

namespace {

constexpr std::size_t CATALOG_CAP = 20;
constexpr std::size_t CALL_LIMIT = 6;
constexpr std::size_t RESULT_EXCERPT_CHARS = 6000;

const ConnectorInfo* find_info(const std::vector<ConnectorInfo>& registry, std::string_view id) {
    auto it = std::ranges::find(registry, id, &ConnectorInfo::id);
    return it == registry.end() ? nullptr : &*it;
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// ---- Catalog.

float tool_score(const std::vector<std::string>& transcript_words, const Tool& tool) {
    const std::vector<std::string> name_words = words_of(tool.name);
    const std::vector<std::string> description_words = words_of(tool.description);
    float score = 0.0F;
    for (const std::string& word : transcript_words) {
        if (word.size() < 3) continue;
        if (std::ranges::find(name_words, word) != name_words.end())
            score += 3.0F;
        else if (std::ranges::find(description_words, word) != description_words.end())
            score += 0.5F;
    }
    if (!tool.is_read_only) score += 0.75F;
    return score;
}

std::vector<const Tool*> select_tools(std::string_view transcript, const std::vector<Tool>& tools) {
    std::vector<const Tool*> selected;
    for (const Tool& tool : tools) selected.push_back(&tool);
    if (tools.size() <= CATALOG_CAP) return selected;
    const std::vector<std::string> words = words_of(transcript);
    std::vector<float> scores;
    for (const Tool& tool : tools) scores.push_back(tool_score(words, tool));
    std::vector<std::size_t> order(tools.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    order.resize(CATALOG_CAP);
    selected.clear();
    for (std::size_t i : order) selected.push_back(&tools[i]);
    diag::out("[handsfree] catalog trimmed: " + std::to_string(tools.size()) + " tools -> " +
              std::to_string(selected.size()) + " most relevant");
    return selected;
}

std::string catalog_text(const std::vector<const Tool*>& tools) {
    Json list = Json::array();
    for (const Tool* tool : tools) {
        // nlohmann::json keeps object keys in byte order, nested ones too.
        Json schema = tool->schema();
        list.push_back(Json{{"changes_things", !tool->is_read_only},
                            {"connector", tool->connector},
                            {"description", tool->description},
                            {"input_schema", std::move(schema)},
                            {"risk", std::string(risk_name(tool->risk))},
                            {"tool", tool->name}});
    }
    return json_util::to_compact(list);
}

std::string planner_prompt(bool selection) {
    std::vector<std::string> lines = {
        "You plan tool calls for a voice assistant. You are given something the user just SAID, and a catalog of "
        "tools on their connected accounts. Some tools read; some CHANGE things. Each carries a \"risk\" field.",
        "",
        "WHAT YOU ARE PLANNING FOR \xe2\x80\x94 read this first, it is the most common mistake:",
        "What the user said is NOT always a question put to you. It may be:",
        "(a) a request TO the assistant \xe2\x80\x94 \"what are the open issues on Corvolin\";",
        "(b) an ACTION to perform \xe2\x80\x94 \"open an issue about the login bug\", \"create a pull request from "
        "this "
        "branch\", \"merge PR 12\"; or",
        "(c) text the user is WRITING \xe2\x80\x94 a message, note, ticket or prompt \xe2\x80\x94 which REFERS to data "
        "in their tools: \"Hi Vek, these are the issues from our GitHub repo, please fix them and update me at this "
        "email\".",
        "",
        "For (a) and (c) plan the READS that retrieve what is referred to. A reference can be a statement (\"these "
        "are the issues\"), a possessive (\"our repo\") or a bare noun \xe2\x80\x94 not only a question.",
        "For (b) plan the WRITE that performs it, and any read genuinely needed first to fill its arguments. If the "
        "user asked for an action, DO NOT return only reads: a plan that merely looks at data has not done what they "
        "asked.",
        "",
        "ALREADY DONE THIS TURN lists tool results from earlier rounds of THIS same request. Never repeat a call that "
        "is already listed there \xe2\x80\x94 use its result. If it contains the ids, keys or names the action "
        "needed, plan the ACTION now. Return an empty array ONLY when the request is genuinely finished.",
        "",
        "Reply with ONLY a JSON array, no prose and no code fences. Each element:",
        "{\"connector\": \"...\", \"tool\": \"...\", \"arguments\": {...}, \"why\": \"short phrase\"}",
        "At most " + std::to_string(CALL_LIMIT) + " calls, in the order they should run.",
        "Rules:",
        "- Use ONLY tools from the catalog, spelled exactly as given.",
        "- Choose the tool whose DESCRIPTION most precisely matches what is wanted. A tool naming that exact kind of "
        "thing beats a general one.",
        "- Choose the LEAST powerful tool that does the job. Never pick a tool whose risk is higher than the request "
        "requires \xe2\x80\x94 do not close, delete or merge anything unless that is plainly what was asked for.",
        "- Arguments MUST satisfy that tool's input_schema. Omit optional arguments you cannot infer rather than "
        "inventing values.",
        "- Never invent a title, body, name or identifier the user did not give you. If a required argument cannot "
        "be filled from what was said or the known facts, omit that tool rather than guessing.",
        "- KNOWN FACTS below are resolved from the user's real account. When a fact gives an owner/repo, use it "
        "EXACTLY \xe2\x80\x94 never invent an owner. When a fact says something MIGHT be a repository, treat it as "
        "uncertain: prefer a stated default over a guess.",
        "- Reply [] ONLY when nothing said refers to data any tool can read and no action was requested. Do NOT reply "
        "[] merely because the user asked you no question.",
    };
    if (selection) {
        const std::vector<std::string> extra = {
            "THE USER HAS TEXT SELECTED. It is available as the exact token {{SELECTION}}.",
            "- When what they said means \"use this text\" \xe2\x80\x94 make an issue/ticket/message OUT OF this, file "
            "this, send this \xe2\x80\x94 put {{SELECTION}} in the argument that takes the body, description or "
            "message text.",
            "- Write {{SELECTION}} literally. Do NOT retype, summarise, translate, tidy or quote the selected text: "
            "you have not been shown it, and it will be substituted in exactly as the user selected it.",
            "- You may put framing around it (\"Reported from the editor:\\n\\n{{SELECTION}}\") but never inside or "
            "instead of it.",
            "- Still fill a title or summary argument yourself, from what they SAID.",
            "",
        };
        lines.insert(lines.begin() + 11, extra.begin(), extra.end());
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::string planner_message(std::string_view transcript, const std::string& catalog,
                            const std::optional<std::string>& facts, const std::vector<Finding>& findings) {
    std::string out = "TOOL CATALOG:\n" + catalog + "\n\nKNOWN FACTS:\n";
    out += facts ? *facts : std::string("(none resolved)");
    out += "\n\nALREADY DONE THIS TURN:\n";
    if (findings.empty()) out += "(nothing yet \xe2\x80\x94 this is the first pass)";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        if (i) out += '\n';
        out += "- " + f.connector + "." + f.tool + " " + f.args + " returned: ";
        out += first_chars(json_util::to_compact(f.result), RESULT_EXCERPT_CHARS);
    }
    out += "\n\nSPOKEN REQUEST:\n";
    out += transcript;
    return out;
}

// ---- Reading the plan.

namespace {

std::string read_string(const Json& v) { return json_util::as_string(v, json_util::Where{}); }

Step read_step(const Json& element) {
    Step step;
    if (element.is_object()) {
        const json_util::ObjectReader reader(element, "struct Step");
        step.connector = reader.req_str("connector");
        step.tool = reader.req_str("tool");
        if (const Json* args = reader.get("arguments")) step.arguments = *args;
        step.why = reader.str("why").value_or("");
        return step;
    }
    if (element.is_array()) {
        if (element.size() < 2 || element.size() > 4)
            throw json_util::ReadError("invalid length " + std::to_string(element.size()) +
                                       ", expected struct Step with 4 elements");
        step.connector = read_string(element[0]);
        step.tool = read_string(element[1]);
        if (element.size() > 2) step.arguments = element[2];
        if (element.size() > 3) step.why = read_string(element[3]);
        return step;
    }
    throw json_util::ReadError("invalid type: " + json_util::describe(element) + ", expected struct Step");
}

std::string_view strip_fences(std::string_view text) {
    static constexpr std::string_view FENCE = "```";
    text = text_util::trim_white_space(text);
    while (text.starts_with("```json")) text.remove_prefix(7);
    while (text.starts_with(FENCE)) text.remove_prefix(FENCE.size());
    while (text.ends_with(FENCE)) text.remove_suffix(FENCE.size());
    return text_util::trim_white_space(text);
}

}  // namespace

std::expected<std::vector<Step>, std::string> read_steps(std::string_view answer) {
    const std::string_view text = strip_fences(answer);
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    const std::size_t from = open == std::string_view::npos ? 0 : open;
    const std::size_t to = close == std::string_view::npos ? text.size() : close + 1;
    if (to < from) return std::unexpected("unparseable plan: the answer's last \"]\" comes before its first \"[\"");
    auto parsed = json_util::parse_strict(text.substr(from, to - from));
    if (!parsed) return std::unexpected("unparseable plan: " + parsed.error());
    auto steps = json_util::read([&] {
        if (!parsed->is_array())
            throw json_util::ReadError("invalid type: " + json_util::describe(*parsed) + ", expected a sequence");
        std::vector<Step> out;
        for (const Json& element : *parsed) out.push_back(read_step(element));
        return out;
    });
    if (!steps) return std::unexpected("unparseable plan: " + steps.error());
    return std::move(*steps);
}

std::expected<std::vector<Step>, std::string> plan(framework::App& app, std::string_view transcript,
                                                   const std::vector<Tool>& tools,
                                                   const std::optional<std::string>& facts, bool selection,
                                                   const std::vector<Finding>& findings) {
    const std::string catalog = catalog_text(select_tools(transcript, tools));
    auto answer =
        openrouter::polish(app, planner_message(transcript, catalog, facts, findings), planner_prompt(selection));
    if (!answer) return std::unexpected(answer.error().text);
    diag::out("[handsfree] planner returned " + std::to_string(answer->size()) + " chars: " + trimmed(*answer));
    return read_steps(*answer);
}

// ---- Known facts.

namespace {

bool is_alnum_text(std::string_view s, std::string_view also) {
    while (!s.empty()) {
        const text_util::Decoded d = text_util::decode_utf8_lenient(s);
        if (!unicode::is_alphanumeric(d.cp) && (d.cp >= 0x80 || also.find(static_cast<char>(d.cp)) == also.npos))
            return false;
        s.remove_prefix(d.len);
    }
    return true;
}

// `word` without the characters at either end that are neither alphanumeric
// nor one of `keep`.
std::string_view trim_to(std::string_view word, std::string_view keep) {
    auto kept = [&](std::string_view one) { return is_alnum_text(one, keep); };
    while (!word.empty()) {
        const std::size_t len = text_util::decode_utf8_lenient(word).len;
        if (kept(word.substr(0, len))) break;
        word.remove_prefix(len);
    }
    while (!word.empty()) {
        std::size_t len = 1;
        while (len < word.size() && len < 4 && (static_cast<unsigned char>(word[word.size() - len]) & 0xC0) == 0x80)
            ++len;
        if (kept(word.substr(word.size() - len))) break;
        word.remove_suffix(len);
    }
    return word;
}

std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        const text_util::Decoded d = text_util::decode_utf8_lenient(text.substr(at));
        if (text_util::is_white_space(d.cp)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += d.len;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

bool starts_upper(std::string_view word) {
    return !word.empty() && unicode::is_uppercase(text_util::decode_utf8_lenient(word).cp);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::optional<std::string> owner_repo(std::string_view request) {
    const std::string working = replace_all(replace_all(std::string(request), " slash ", "/"), " Slash ", "/");
    for (std::string_view word : split_white(working)) {
        word = trim_to(word, "-./_");
        const std::size_t slash = word.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view left = word.substr(0, slash);
        const std::string_view right = word.substr(slash + 1);
        auto fits = [](std::string_view part) {
            return !part.empty() && part.size() <= 100 && is_alnum_text(part, "-._");
        };
        if (fits(left) && fits(right)) return std::string(word);
    }
    return std::nullopt;
}

std::vector<std::string> capitalised_candidates(std::string_view request) {
    static constexpr std::string_view GREETINGS[] = {
        "hi",      "yo",      "hey",     "dear",     "hello",     "thank",     "sorry",          "thanks",
        "morning", "evening", "welcome", "congrats", "afternoon", "apologies", "congratulations"};
    static constexpr std::string_view STOP[] = {
        "I",      "I'll",   "I'm",   "The",  "This", "That", "There", "It",    "We",     "My",    "Our",  "Please",
        "Let",    "Review", "Check", "Give", "Show", "Tell", "Find",  "List",  "Open",   "Get",   "Pull", "Read",
        "Search", "And",    "But",   "So",   "If",   "When", "What",  "Which", "GitHub", "Slack", "PR",   "PRs"};
    const std::vector<std::string_view> words = split_white(request);
    std::vector<std::string> addressees;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view t = trim_to(words[i], "_-");
        if (t.size() < 2 || !starts_upper(t)) continue;
        bool greeted = false;
        if (i > 0) {
            const std::string prev = unicode::to_lower(trim_to(words[i - 1], ""));
            greeted = std::ranges::find(GREETINGS, std::string_view(prev)) != std::end(GREETINGS);
        }
        if (greeted || words[i].ends_with(',') || words[i].ends_with(':')) addressees.emplace_back(t);
    }
    std::vector<std::string> candidates;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view t = trim_to(words[i], "_-");
        if (t.size() < 3 || !starts_upper(t)) continue;
        if (std::ranges::find(STOP, t) != std::end(STOP)) continue;
        const std::string lower = text_util::ascii_lower(t);
        if (std::ranges::any_of(addressees, [&](const std::string& a) { return text_util::ascii_lower(a) == lower; }))
            continue;
        candidates.emplace_back(t);
    }
    return candidates;
}

std::string names_phrase(const std::vector<std::string>& names) {
    std::vector<std::string> ticked;
    for (const std::string& n : names) ticked.push_back("`" + n + "`");
    if (ticked.size() == 1) return ticked[0] + " is";
    std::string out;
    for (std::size_t i = 0; i + 1 < ticked.size(); ++i) out += (i ? ", " : "") + ticked[i];
    return out + " and " + ticked.back() + " are";
}

void search_names(Host& host, const std::string& id, const NameResolver& resolver, const std::string& candidate,
                  std::vector<std::string>& facts) {
    const Json args = {{resolver.query_arg, replace_all(resolver.query_template, "{}", candidate)}};
    auto found = host.invoke(id, resolver.tool, args, "");
    if (!found) return;
    Json value = *found;
    if (value.is_string()) {
        auto parsed = Json::parse(value.get<std::string>(), nullptr, false);
        value = parsed.is_discarded() ? Json(nullptr) : std::move(parsed);
    }
    const Json* list = &value;
    if (!resolver.results.empty()) {
        try {
            const Json::json_pointer pointer(resolver.results);
            if (value.contains(pointer)) list = &value.at(pointer);
        } catch (const Json::exception&) {}
    }
    if (!list->is_array()) return;
    std::size_t kept = 0;
    for (const Json& item : *list) {
        if (kept == 4) break;
        if (!item.is_object()) continue;
        auto name = item.find(resolver.name_field);
        if (name == item.end() || !name->is_string()) continue;
        facts.push_back("- " + in_quotes(candidate) + " may mean the " + resolver.noun + " " +
                        name->get<std::string>());
        ++kept;
    }
}

}  // namespace

std::optional<std::string> ground(framework::App& app, Host& host, std::string_view request,
                                  const std::vector<std::string>& ready_ids, const std::vector<Tool>& tools) {
    const std::vector<ConnectorInfo>& registry = host.registry();
    std::vector<std::string> facts;
    for (const std::string& id : ready_ids) {
        const ConnectorInfo* info = find_info(registry, id);
        if (!info || info->arg_defaults.empty()) continue;
        const std::string pronoun = info->arg_defaults.size() == 1 ? "it" : "them";
        facts.push_back("- " + id + ": " + names_phrase(info->arg_defaults) +
                        " filled in automatically. Do NOT call any tool to look " + pronoun +
                        " up, and do not ask for " + pronoun + ". Call the tool you actually want.");
    }
    for (const std::string& id : ready_ids) {
        const ConnectorInfo* info = find_info(registry, id);
        if (!info) continue;
        for (const Lookup& lookup : info->lookups) {
            const std::size_t dot = lookup.arg.rfind('.');
            const std::string last = dot == std::string::npos ? lookup.arg : lookup.arg.substr(dot + 1);
            facts.push_back("- " + id + ": for `" + lookup.tool + "` pass the NAME the user said in `" + lookup.arg +
                            "` (e.g. \"Done\", \"In Progress\") instead of the `" + last + "`. The matching " + last +
                            " is looked up and substituted for you. Do NOT plan a call to `" + lookup.via +
                            "` just to find it \xe2\x80\x94 plan `" + lookup.tool + "` directly.");
        }
    }
    for (const std::string& id : ready_ids) {
        const SavedConfig saved = host.saved_config(app);
        auto values = saved.find(id);
        if (values == saved.end()) continue;
        const ConnectorInfo* info = find_info(registry, id);
        for (const auto& [field, raw] : values->second) {
            const std::string value = trimmed(raw);
            if (value.empty()) continue;
            std::string label = field;
            if (info) {
                auto it = std::ranges::find(info->config_labels, field, &std::pair<std::string, std::string>::first);
                if (it != info->config_labels.end()) label = it->second;
            }
            facts.push_back("- " + id + ": " + label + " is " + in_quotes(value));
        }
    }
    if (auto name = owner_repo(request)) {
        diag::out("[handsfree] fully-qualified name given: " + *name);
        facts.push_back("- the target is exactly " + *name);
    } else if (const std::vector<std::string> candidates = capitalised_candidates(request); !candidates.empty()) {
        std::string named;
        for (std::size_t i = 0; i < candidates.size() && i < 3; ++i)
            named += (i ? ", " : "") + in_quotes(candidates[i]);
        facts.push_back("- " + named +
                        " appeared in the request and MIGHT name something in one of these tools \xe2\x80\x94 but "
                        "may equally be a person, a product or a place. Do not treat a capitalised word as an "
                        "identifier unless the request makes that unambiguous; prefer a configured default above.");
        for (const std::string& id : ready_ids) {
            const ConnectorInfo* info = find_info(registry, id);
            if (!info || !info->name_resolver) continue;
            const NameResolver& resolver = *info->name_resolver;
            const bool offered =
                std::ranges::any_of(tools, [&](const Tool& t) { return t.connector == id && t.name == resolver.tool; });
            if (!offered) continue;
            for (std::size_t i = 0; i < candidates.size() && i < 2; ++i)
                search_names(host, id, resolver, candidates[i], facts);
        }
    }
    if (facts.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < facts.size(); ++i) out += (i ? "\n" : "") + facts[i];
    return out;
}

// ---- Spoken names.

void resolve_names(Host& host, const std::string& connector, std::string_view tool, Json& arguments) {
    const std::string wanted = text_util::ascii_lower(tool);
    const ConnectorInfo* info = find_info(host.registry(), connector);
    if (!info) return;
    for (const Lookup& lookup : info->lookups) {
        if (lookup.tool != wanted) continue;
        const std::optional<std::string> name = host.pending_name(arguments, lookup.arg);
        if (!name) continue;
        Json listing = Json::object();
        for (const std::string& key : lookup.copy)
            if (arguments.is_object() && arguments.contains(key)) listing[key] = arguments[key];
        auto listed = host.invoke(connector, lookup.via, listing, "");
        if (!listed) {
            diag::out("[handsfree] " + connector + ": couldn't look up " + lookup.arg + " for " + in_quotes(*name));
            continue;
        }
        std::vector<Json> choices;
        try {
            const Json::json_pointer pointer(lookup.results);
            if (listed->contains(pointer) && listed->at(pointer).is_array())
                choices.assign(listed->at(pointer).begin(), listed->at(pointer).end());
        } catch (const Json::exception&) {}
        const std::optional<std::string> id = host.pick_id(choices, *name, lookup.match, lookup.value);
        if (!id) {
            diag::out("[handsfree] " + connector + ": " + in_quotes(*name) + " matched no " + lookup.arg +
                      " (or matched several)");
            continue;
        }
        diag::out("[handsfree] " + connector + ": " + in_quotes(*name) + " -> " + lookup.arg + " " + *id);
        host.apply_id(arguments, lookup.arg, *id);
    }
}

// ---- Composing.

std::expected<std::string, std::string> compose(framework::App& app, std::string_view transcript,
                                                const std::vector<Finding>& findings,
                                                const profiles::Profile& profile) {
    auto answer = openrouter::polish(app, composer_message(transcript, findings), composer_prompt(profile));
    if (!answer) return std::unexpected(answer.error().text);
    return std::move(*answer);
}

}  // namespace voice::agent
