#include "notes/analyze.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "net/net.hpp"
#include "store/config.hpp"

namespace notes {

std::expected<std::string, std::string> key_from_env(const char* name) {
    const char* raw = std::getenv(name);
    std::string_view value = raw ? std::string_view(raw) : std::string_view();
    if (raw && text_util::valid_utf8(value)) {
        value = text_util::trim_white_space(value);
        if (!value.empty()) return std::string(value);
    }
    return std::unexpected("No " + std::string(name) + " configured \xE2\x80\x94 add it to .env and restart");
}

std::expected<std::string, std::string> api_key() { return key_from_env("GEMINI_API_KEY"); }

}  // namespace notes

namespace notes::analyze {
namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

constexpr std::string_view DEFAULT_GEMINI_BASE = "https://generativelanguage.googleapis.com";

// Whether a key may travel to `base` in the query: over https, or plain http
// to this machine.
bool safe_for_key(std::string_view base) {
    std::string lower = text_util::ascii_lower(base);
    if (lower.starts_with("https://")) return true;
    if (!lower.starts_with("http://")) return false;
    std::string_view rest = std::string_view(lower).substr(7);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos) return false;
    std::string_view host = rest;
    if (host.starts_with("[")) {
        host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return net::is_loopback(host);
}

// The transport error's description without the address it names.
std::string without_address(const std::string& text) {
    constexpr std::string_view prefix = "error sending request for url (";
    if (!text.starts_with(prefix)) return text;
    auto close = text.find("): ", prefix.size());
    return close == std::string::npos ? text : text.substr(close + 3);
}

}  // namespace

std::string gemini_base() {
    return config::trimmed_env("CORVOLIN_GEMINI_BASE").value_or(std::string(DEFAULT_GEMINI_BASE));
}

std::expected<std::string, std::string> gemini_address(std::string_view model, const std::string& key) {
    const std::string base = gemini_base();
    if (!safe_for_key(base))
        return std::unexpected(std::string("the Gemini address must be https, or plain http to this machine"));
    return base + "/v1beta/models/" + std::string(model) + ":generateContent?key=" + text_util::percent_encode(key);
}

std::expected<GeminiAnswer, std::string> gemini_post(const config::HttpClient& client, const std::string& address,
                                                     const std::string& json_body, std::chrono::milliseconds timeout) {
    config::HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.json_body = json_body;
    request.timeout = timeout;
    auto answer = client.send(request);
    if (!answer) return std::unexpected(without_address(answer.error().text));
    return GeminiAnswer{answer->status, std::move(answer->body)};
}

std::expected<std::string, std::string> wav_header(std::uint64_t pcm_bytes) {
    if (pcm_bytes > MAX_WAV_PCM_BYTES)
        return std::unexpected("the recording is too long for a WAV file (" + std::to_string(pcm_bytes) +
                               " bytes; at most " + std::to_string(MAX_WAV_PCM_BYTES) + ")");
    const auto n = static_cast<std::uint32_t>(pcm_bytes);
    std::string head;
    head.reserve(44);
    head += "RIFF";
    put_le(head, n + 36, 4);
    head += "WAVEfmt ";
    put_le(head, 16, 4);     // format block length
    put_le(head, 1, 2);      // PCM
    put_le(head, 1, 2);      // one channel
    put_le(head, 16000, 4);  // samples a second
    put_le(head, 32000, 4);  // bytes a second
    put_le(head, 2, 2);      // bytes a frame
    put_le(head, 16, 2);     // bits a sample
    head += "data";
    put_le(head, n, 4);
    return head;
}

std::expected<std::vector<std::uint8_t>, std::string> wav(std::span<const std::uint8_t> pcm) {
    auto head = wav_header(pcm.size());
    if (!head) return std::unexpected(head.error());
    std::vector<std::uint8_t> out;
    out.reserve(head->size() + pcm.size());
    out.insert(out.end(), head->begin(), head->end());
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view SUMMARY_MODEL = "gemini-3.6-flash";
constexpr auto SUMMARY_REQUEST_LIMIT = 180s;
constexpr int SUMMARY_ATTEMPTS = 5;

constexpr std::string_view INSTRUCTION =
    "Summarize this meeting from its transcript.\n\n"
    "Be truthful about thin material. If the recording is a test, a fragment, or casual talk with no decisions, "
    "say so plainly and return empty lists \xE2\x80\x94 do NOT invent decisions, owners or action items to fill the "
    "fields. A short honest summary is worth more than a padded one.\n\n"
    "Attribute action items to the speaker who took them on, and leave `owner` empty when nobody did.\n\n"
    "REFERRING TO PEOPLE. Each line is prefixed with a speaker token of the form <@speaker:N>. Whenever you refer "
    "to someone \xE2\x80\x94 in the overview, a key point, a decision, or an action item owner \xE2\x80\x94 write "
    "their token EXACTLY as it appears, including the angle brackets. Never write a person's name as plain text, "
    "even when the name is shown beside their token. The tokens are resolved to names when the summary is "
    "displayed, so a name written directly would freeze and go stale the moment anyone is renamed.\n\n"
    "TRANSCRIPT:\n";

Json summary_schema() {
    const Json text{{"type", "string"}};
    const Json texts{{"type", "array"}, {"items", text}};
    Json action{
        {"type", "object"}, {"properties", {{"task", text}, {"owner", text}}}, {"required", Json::array({"task"})}};
    return Json{
        {"type", "object"},
        {"properties",
         {{"title", text},
          {"overview", text},
          {"key_points", texts},
          {"decisions", texts},
          {"action_items", {{"type", "array"}, {"items", std::move(action)}}},
          {"participants", texts}}},
        {"required", Json::array({"title", "overview", "key_points", "decisions", "action_items", "participants"})}};
}

const Json* at_pointer(const Json& value, const char* pointer) {
    Json::json_pointer p(pointer);
    return value.contains(p) ? &value.at(p) : nullptr;
}

}  // namespace

std::string transcript_text(const std::vector<Segment>& transcript, const std::map<std::uint32_t, std::string>& names) {
    std::string out;
    for (const Segment& segment : transcript) {
        if (!out.empty()) out += '\n';
        const std::uint64_t seconds = segment.at_ms / 1000 % 60;
        out += "[" + std::to_string(segment.at_ms / 60000) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds) +
               "] <@speaker:" + std::to_string(segment.slot) + ">";
        if (auto it = names.find(segment.slot); it != names.end() && !it->second.empty())
            out += " (" + it->second + ")";
        out += ": " + segment.text;
    }
    return out;
}

std::expected<nlohmann::json, std::string> generate(const config::HttpClient& client, const std::string& key,
                                                    const std::string& prompt) {
    auto address = gemini_address(SUMMARY_MODEL, key);
    if (!address) return std::unexpected(address.error());
    Json body{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})},
              {"generationConfig",
               {{"responseMimeType", "application/json"},
                {"responseSchema", summary_schema()},
                {"temperature", 0.2},
                {"maxOutputTokens", 32768}}}};
    const std::string sent = json_util::to_compact(body);

    Json answer;
    for (int attempt = 1;; ++attempt) {
        auto reply = gemini_post(client, *address, sent, SUMMARY_REQUEST_LIMIT);
        std::string error;
        if (!reply) {
            error = "analysis request failed: " + reply.error();
            if (attempt == SUMMARY_ATTEMPTS) return std::unexpected(error);
        } else {
            auto decoded = json_util::parse_strict(reply->body);
            if (!decoded) return std::unexpected("unreadable response: " + decoded.error());
            if (reply->status >= 200 && reply->status <= 299) {
                answer = std::move(*decoded);
                break;
            }
            const Json* message = at_pointer(*decoded, "/error/message");
            error = "analysis failed (" + config::status_text(reply->status) +
                    "): " + (message && message->is_string() ? message->get<std::string>() : "no reason given");
            bool passing = reply->status == 429 || (reply->status >= 500 && reply->status <= 599);
            if (!passing || attempt == SUMMARY_ATTEMPTS) return std::unexpected(error);
        }
        const unsigned wait_s = 1u << attempt;
        if (reply)
            diag::err("[notes] " + error + " \xE2\x80\x94 retrying in " + std::to_string(wait_s) + "s (attempt " +
                      std::to_string(attempt) + "/5)");
        clk::sleep_for(std::chrono::seconds(wait_s));
    }

    const Json* finish = at_pointer(answer, "/candidates/0/finishReason");
    if (finish && finish->is_string() && finish->get<std::string>() != "STOP")
        return std::unexpected("the model stopped early (" + finish->get<std::string>() +
                               ") \xE2\x80\x94 this block's transcript is incomplete");
    const Json* text = at_pointer(answer, "/candidates/0/content/parts/0/text");
    if (!text || !text->is_string()) return std::unexpected(std::string("the model returned no content"));
    auto parsed = json_util::parse_strict(text->get<std::string>());
    if (!parsed) return std::unexpected("unparseable analysis JSON: " + parsed.error());
    return std::move(*parsed);
}

std::expected<Summary, std::string> summarize(const std::string& key, const std::vector<Segment>& transcript,
                                              const std::map<std::uint32_t, std::string>& names) {
    if (transcript.empty()) return Summary{"Untitled meeting", "Nothing was transcribed.", {}, {}, {}, {}};
    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());
    auto value = generate(*client, key, std::string(INSTRUCTION) + transcript_text(transcript, names));
    if (!value) return std::unexpected(value.error());
    auto summary = summary_from_value(*value);
    if (!summary) return std::unexpected("unparseable summary: " + summary.error());
    return std::move(*summary);
}

}  // namespace notes::analyze
