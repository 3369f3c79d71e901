#include "notes/analyze.hpp"

#include <cstdlib>

#include "base/text_util.hpp"
#include "net/net.hpp"
#include "store/config.hpp"

namespace notes {

std::expected<std::string, std::string> api_key() {
    const char* raw = std::getenv("GEMINI_API_KEY");
    std::string_view value = raw ? std::string_view(raw) : std::string_view();
    if (raw && text_util::valid_utf8(value)) {
        value = text_util::trim_white_space(value);
        if (!value.empty()) return std::string(value);
    }
    return std::unexpected(std::string("No GEMINI_API_KEY configured \xE2\x80\x94 add it to .env and restart"));
}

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

}  // namespace notes::analyze
