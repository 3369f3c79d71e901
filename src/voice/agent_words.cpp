// The agent's pure text work: words and mentions, connector picking, the
// argument summary and selection filling, proofs, the key clock and the
// composer's prompt and message.
#include <algorithm>
#include <atomic>

#include "base/clk.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "voice/agent.hpp"
#include "voice/agent_text.hpp"

namespace voice::agent {

std::string_view risk_name(Risk risk) {
    switch (risk) {
        case Risk::read: return "read";
        case Risk::low: return "low";
        case Risk::medium: return "medium";
        case Risk::high: return "high";
    }
    return "read";
}

const Json& Tool::schema() const {
    static const Json empty = Json::object();
    return input_schema ? *input_schema : empty;
}

std::string debug_text(const Health& health) {
    std::string_view kind;
    switch (health.state) {
        case Health::State::ready: return "Ready";
        case Health::State::not_configured: return "NotConfigured";
        case Health::State::needs_auth: kind = "NeedsAuth"; break;
        case Health::State::unreachable: kind = "Unreachable"; break;
        case Health::State::disabled: kind = "Disabled"; break;
    }
    std::string out(kind);
    out += " { reason: ";
    json_util::append_string(out, health.reason);
    out += " }";
    return out;
}

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

std::string first_line(std::string_view answer) {
    std::string_view line = answer.substr(0, answer.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return trimmed(line);
}

std::string normalised_words(std::string_view text) {
    const std::string lower = unicode::to_lower(text);
    std::string out;
    std::string_view rest = lower;
    bool gap = false;
    while (!rest.empty()) {
        const text_util::Decoded d = text_util::decode_utf8_lenient(rest);
        if (unicode::is_alphanumeric(d.cp)) {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out.append(rest.substr(0, d.len));
        } else {
            gap = true;
        }
        rest.remove_prefix(d.len);
    }
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty()) {
        text.remove_prefix(text_util::decode_utf8_lenient(text).len);
        ++n;
    }
    return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at < text.size(); ++i) at += text_util::decode_utf8_lenient(text.substr(at)).len;
    return text.substr(0, at);
}

// ---- Words.

bool mentions(std::string_view text, std::string_view name) {
    const std::string padded = " " + normalised_words(text) + " ";
    const std::string whole = " " + std::string(name) + " ";
    if (padded.find(whole) != std::string::npos) return true;
    return padded.find(" " + std::string(name) + "s ") != std::string::npos;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    char32_t prev = 0;  // the last character of the current word
    auto end_word = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        prev = 0;
    };
    while (!text.empty()) {
        const text_util::Decoded d = text_util::decode_utf8_lenient(text);
        const std::string_view bytes = text.substr(0, d.len);
        text.remove_prefix(d.len);
        const bool ascii = d.cp < 0x80;
        const bool alnum =
            ascii ? ((d.cp >= 'a' && d.cp <= 'z') || (d.cp >= 'A' && d.cp <= 'Z') || (d.cp >= '0' && d.cp <= '9'))
                  : unicode::is_alphanumeric(d.cp);
        if (!alnum) {
            end_word();
            continue;
        }
        const bool upper = d.cp >= 'A' && d.cp <= 'Z';
        if (upper && !word.empty() && ((prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9'))) end_word();
        if (upper)
            word += static_cast<char>(d.cp - 'A' + 'a');
        else
            word.append(bytes);
        prev = d.cp;
    }
    end_word();
    return words;
}

bool mentions_repo_work(std::string_view text) {
    static constexpr std::string_view WORDS[] = {"issue",        "issues", "pr",     "prs",
                                                 "pull request", "commit", "branch", "repo"};
    const std::string lower = unicode::to_lower(text);
    return std::ranges::any_of(WORDS, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::vector<std::string> pick_connectors(std::string_view transcript, std::string_view bundle_id,
                                         const std::vector<std::string>& configured_ids,
                                         const std::vector<ConnectorInfo>& registry) {
    std::vector<std::string> picked;
    auto any_mentioned = [&](const std::vector<std::string>& names) {
        return std::ranges::any_of(names, [&](const std::string& n) { return mentions(transcript, n); });
    };
    for (const ConnectorInfo& entry : registry)
        if (any_mentioned(entry.spoken_names)) picked.push_back(entry.id);
    if (!picked.empty()) return picked;
    // Keywords only point at connectors the user has set up.
    for (const ConnectorInfo& entry : registry)
        if (std::ranges::find(configured_ids, entry.id) != configured_ids.end() && any_mentioned(entry.keywords))
            picked.push_back(entry.id);
    if (!picked.empty()) return picked;
    const std::string bundle = unicode::to_lower(bundle_id);
    for (const ConnectorInfo& entry : registry)
        if (bundle.find(unicode::to_lower(entry.id)) != std::string::npos) picked.push_back(entry.id);
    return picked;
}

// ---- Arguments.

bool fill_selection(Json& value, std::string_view selection) {
    static constexpr std::string_view TOKEN = "{{SELECTION}}";
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s.find(TOKEN) == std::string::npos) return false;
        std::string out;
        std::string_view rest = s;
        for (std::size_t at; (at = rest.find(TOKEN)) != std::string_view::npos;) {
            out.append(rest.substr(0, at));
            out.append(selection);
            rest.remove_prefix(at + TOKEN.size());
        }
        out.append(rest);
        value = std::move(out);
        return true;
    }
    bool used = false;
    if (value.is_array() || value.is_object())
        for (Json& element : value) used = fill_selection(element, selection) || used;
    return used;
}

std::string describe_args(const Json& arguments) {
    if (!arguments.is_object() || arguments.empty()) return "(no arguments)";
    std::vector<std::string> entries;
    for (const auto& [key, value] : arguments.items()) {
        std::string text = value.is_string() ? value.get<std::string>() : json_util::to_compact(value);
        if (char_count(text) > 40) text = std::string(first_chars(text, 40)) + "\xe2\x80\xa6";
        entries.push_back(key + "=" + text);
    }
    std::ranges::stable_sort(entries);
    std::string out = "(";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
    return out + ")";
}

// ---- Clock and proofs.

std::uint64_t now_ms() {
    static std::atomic<std::uint64_t> last{0};
    const std::uint64_t now = clk::now_ms();
    std::uint64_t seen = last.load();
    for (;;) {
        const std::uint64_t next = now > seen ? now : seen + 1;
        if (last.compare_exchange_weak(seen, next)) return next;
    }
}

std::optional<std::string> proof_of(const Json& result, const Tool& tool) {
    if (!tool.verification || tool.verification->kind != Verification::Kind::response_field) return std::nullopt;
    try {
        const Json::json_pointer pointer(tool.verification->value);
        if (!result.contains(pointer)) return std::nullopt;
        const Json& found = result.at(pointer);
        return found.is_string() ? found.get<std::string>() : json_util::to_compact(found);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// ---- Composition texts.

std::string_view cut_utf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    // Back off continuation bytes: the character that starts before `max`
    // and runs past it is left out whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string composer_prompt(const profiles::Profile& profile) {
    const std::string label(profile.label);
    const std::string lines[] = {
        "You are CorvoLin. The user spoke while their cursor was in a " + label +
            " destination, and data was just read from their own connected tools. Produce the text that belongs at "
            "that cursor.",
        "",
        "WHAT TO PRODUCE \xe2\x80\x94 the part most often got wrong:",
        "- If what they said IS a message, note, ticket or prompt addressed to someone or something, WRITE THAT, with "
        "the tool data folded into it. Keep their greeting, their asks, their sign-off, their voice. The data is the "
        "CONTENT of what they are writing \xe2\x80\x94 not a replacement for it.",
        "- Only when the request is purely a question put TO CorvoLin (\"what are the open issues\") should the output "
        "be a bare answer.",
        "- Never drop something they said just because it was not in the tool data. A request they made of a person "
        "still belongs in the message.",
        "",
        "DESTINATION \xe2\x80\x94 " + label + ". Follow this exactly:",
        profiles::system_prompt(profile),
        "",
        "HOW TO READ THE DATA \xe2\x80\x94 this matters more than the wording:",
        "- A tool's results are NOT automatically the answer. Endpoints often return more than their name suggests, "
        "or mix several kinds of thing together.",
        "- Check EVERY returned item against what the user actually asked for, using the fields on the item itself. "
        "If an item is a different kind of thing from the one requested, exclude it.",
        "- Judge by the item's own fields and the tool's description, not by which tool returned it. An item carrying "
        "a field that marks it as another kind of object is that other kind of object, whatever list it arrived in.",
        "- If everything returned was excluded, say the request found nothing AND what was actually there instead.",
        "",
        "IF THE USER HAD TEXT SELECTED, it was used as the CONTENT of the action \xe2\x80\x94 the body of the issue, "
        "the text of the message. Do not repeat it back: they can see it, they selected it. Report where it went and "
        "what identifier it got.",
        "",
        "ACTIONS THAT WERE TAKEN \xe2\x80\x94 separate from data that was read:",
        "- A source marked ACTION changed something in the user's tools. Report it as done, in the past tense, with "
        "whatever identifier came back (\"opened issue #41\", \"created the repo\"). Never describe an action as if "
        "it still needs doing.",
        "- An ACTION marked UNCONFIRMED ran but returned no proof. Say it was attempted and could not be confirmed. "
        "Do NOT claim it succeeded \xe2\x80\x94 a false confirmation is worse than an honest doubt, because the user "
        "stops checking.",
        "- An ACTION marked FAILED did not happen. Say so plainly and say why.",
        "",
        "GROUND RULES:",
        "- Use ONLY the data provided. Never invent an item, number, name or URL.",
        "- If a source is marked FAILED, say plainly what could not be read rather than quietly leaving it out.",
        "- If a source returned NOTHING, say so AND state what was queried, using the arguments in its heading. A "
        "bare \"none found\" leaves the user unable to tell an empty result from a query that looked in the wrong "
        "place.",
        "- Keep identifiers (numbers, URLs) exact.",
        "- Output plain text, ready to paste.",
    };
    std::string out;
    for (std::size_t i = 0; i < std::size(lines); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::string composer_message(std::string_view transcript, const std::vector<Finding>& findings) {
    std::string out = "SPOKEN REQUEST:\n";
    out += transcript;
    out += "\n\nDATA READ FROM TOOLS:\n";
    for (const Finding& f : findings) {
        out += "--- ";
        out += f.acted ? "ACTION" : "READ";
        out += ' ' + f.connector + '.' + f.tool + ' ' + f.args;
        if (f.failed)
            out += " (FAILED)";
        else if (f.acted && !f.proof)
            out += " (UNCONFIRMED \xe2\x80\x94 ran, but returned no proof)";
        else if (f.acted)
            out += " (CONFIRMED: " + *f.proof + ")";
        out += '\n';
        if (!f.tool_description.empty()) out += "tool description: " + f.tool_description + '\n';
        out += "result:\n";
        out += cut_utf8(json_util::to_compact(f.result), 6000);
        out += '\n';
    }
    return out;
}

}  // namespace voice::agent
