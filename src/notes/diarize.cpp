#include "notes/diarize.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <set>

#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "notes/analyze.hpp"
#include "store/config.hpp"

namespace notes::diarize {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view MODEL = "gemini-3.1-flash-lite";
constexpr auto REQUEST_LIMIT = 20s;
// Evidence shorter than this (in characters, once folded) proves nothing.
constexpr std::size_t MIN_EVIDENCE_CHARS = 12;
constexpr std::size_t ERROR_BODY_CHARS = 300;

constexpr std::string_view INSTRUCTION =
    "You resolve speaker identities in a meeting transcript that a speech recogniser already produced. You never "
    "rewrite, translate, summarise or invent transcript text.\n\n"
    "Each line is tagged with a numeric SLOT. Slot 0 is the device owner, captured on their own microphone. Slots "
    "of 1000 and above are voices heard through the system audio of the call.\n\n"
    "Name a slot ONLY when the transcript itself gives evidence: a self-introduction, someone addressed by name who "
    "then answers, or an explicit hand-off. Quote that evidence verbatim from the transcript.\n\n"
    "If there is no evidence for a slot, omit it. Returning fewer names is correct. Guessing is a failure: a wrong "
    "name cannot be told apart from a right one by whoever reads the transcript later. Never name a slot from your "
    "own knowledge, from what a name sounds like, or from who you think would say such a thing.";

Json response_schema() {
    Json item{{"type", "object"},
              {"properties",
               {{"slot", {{"type", "integer"}}}, {"name", {{"type", "string"}}}, {"evidence", {{"type", "string"}}}}},
              {"required", Json::array({"slot", "name", "evidence"})}};
    return Json{{"type", "object"},
                {"properties", {{"speakers", {{"type", "array"}, {"items", std::move(item)}}}}},
                {"required", Json::array({"speakers"})}};
}

std::expected<std::vector<Named>, std::string> read_reply(const std::string& text) {
    auto value = json_util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return json_util::read([&] {
        json_util::ObjectReader reply(*value, "struct Reply");
        std::vector<Named> items;
        const Json* list = reply.get("speakers");
        if (!list) return items;
        json_util::require_array(*list, "a sequence", reply.where("speakers"));
        for (std::size_t i = 0; i < list->size(); ++i) {
            json_util::ObjectReader item((*list)[i], "struct Named", reply.where("speakers").child(i));
            Named named;
            named.slot = json_util::as_u32(item.req("slot"), item.where("slot"));
            named.name = item.req_str("name");
            named.evidence = item.str("evidence").value_or("");
            items.push_back(std::move(named));
        }
        return items;
    });
}

std::size_t char_count(std::string_view s) { return unicode::code_points(s).size(); }

// The first `n` characters of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size() && seen < n; ++seen) i += text_util::decode_utf8_lenient(s.substr(i)).len;
    return std::string(s.substr(0, i));
}

}  // namespace

std::string squash(std::string_view text) {
    std::string joined;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    while (!text.empty()) {
        auto d = text_util::decode_utf8_lenient(text);
        auto piece = text.substr(0, d.len);
        text.remove_prefix(d.len);
        if (text_util::decode_utf8_strict(piece) && unicode::is_white_space(d.cp))
            flush();
        else
            word += piece;
    }
    flush();
    return unicode::to_lower(joined);
}

std::size_t apply(const std::vector<Named>& items, std::string_view transcript, const std::vector<Line>& lines,
                  speakers::SpeakerMap& map) {
    std::set<std::uint32_t> slots;
    for (const Line& line : lines) slots.insert(line.slot);
    const std::string folded = squash(transcript);
    std::map<std::string, std::string> ids_by_name;
    std::size_t accepted = 0;
    for (const Named& item : items) {
        const std::string name(text_util::trim_white_space(item.name));
        if (name.empty() || !slots.count(item.slot)) continue;
        const std::string evidence = squash(item.evidence);
        if (char_count(evidence) < MIN_EVIDENCE_CHARS || folded.find(evidence) == std::string::npos) {
            diag::err("[diarize] dropped \"" + name + "\" for slot " + std::to_string(item.slot) +
                      ": quoted evidence is not in the transcript");
            continue;
        }
        auto [it, fresh] = ids_by_name.try_emplace(unicode::to_lower(name), "p_llm_" + std::to_string(item.slot));
        (void)fresh;
        map.ensure_person(it->second, name, speakers::Origin::consensus, std::nullopt);
        map.record_signal(item.slot, speakers::Signal::Llm, it->second);
        ++accepted;
    }
    return accepted;
}

std::expected<std::size_t, std::string> name_speakers(const std::string& key, const std::vector<Line>& lines,
                                                      const std::vector<std::string>& candidates,
                                                      speakers::SpeakerMap& map) {
    std::string transcript;
    std::set<std::uint32_t> slots;
    for (const Line& line : lines) {
        slots.insert(line.slot);
        std::string_view text = text_util::trim_white_space(line.text);
        if (text.empty()) continue;
        transcript += "[slot " + std::to_string(line.slot) + "] " + std::string(text) + "\n";
    }
    if (slots.size() < 2) return 0;

    std::string user;
    if (!candidates.empty()) {
        user +=
            "People invited to this meeting, as candidates only \xE2\x80\x94 do not assign a name from this list "
            "without evidence in the transcript:\n";
        for (const std::string& name : candidates) user += "- " + name + "\n";
        user += "\n";
    }
    user += "Transcript:\n" + transcript;

    Json body{{"systemInstruction", {{"parts", Json::array({Json{{"text", INSTRUCTION}}})}}},
              {"contents", Json::array({Json{{"parts", Json::array({Json{{"text", user}}})}}})},
              {"generationConfig",
               {{"responseMimeType", "application/json"},
                {"responseSchema", response_schema()},
                {"maxOutputTokens", 4096},
                {"temperature", 0}}}};

    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());
    auto address = analyze::gemini_address(MODEL, key);
    if (!address) return std::unexpected(address.error());
    auto answer = analyze::gemini_post(*client, *address, json_util::to_compact(body), REQUEST_LIMIT);
    if (!answer) return std::unexpected("speaker naming request failed: " + answer.error());
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected("speaker naming HTTP " + config::status_text(answer->status) + ": " +
                               first_chars(answer->body, ERROR_BODY_CHARS));
    auto decoded = json_util::parse_strict(answer->body);
    if (!decoded) return std::unexpected(decoded.error());
    Json::json_pointer at("/candidates/0/content/parts/0/text");
    if (!decoded->contains(at) || !decoded->at(at).is_string())
        return std::unexpected(std::string("speaker naming returned no content"));
    auto items = read_reply(decoded->at(at).get<std::string>());
    if (!items) return std::unexpected("speaker naming returned unreadable JSON: " + items.error());
    return apply(*items, transcript, lines, map);
}

}  // namespace notes::diarize
