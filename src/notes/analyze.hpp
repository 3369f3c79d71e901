// The meeting summary written by the language model from the stored
// transcript, the Gemini key it needs, and the WAV wrapping of a recording
// for the batch re-transcription.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes/meeting_record.hpp"

namespace config {
class HttpClient;
}

namespace notes {

// The key in the environment variable `name`, trimmed; "No {name}
// configured — add it to .env and restart" when unset, not text, or blank.
std::expected<std::string, std::string> key_from_env(const char* name);

// GEMINI_API_KEY, trimmed; "No GEMINI_API_KEY configured — add it to .env and
// restart" when unset, not text, or blank.
std::expected<std::string, std::string> api_key();

}  // namespace notes

namespace notes::analyze {

// The most PCM bytes a WAV file can hold: its RIFF size field (bytes + 36)
// is 32 bits wide.
inline constexpr std::uint64_t MAX_WAV_PCM_BYTES = 0xFFFFFFFFull - 36;

// The 44-byte header of a WAV file of `pcm_bytes` bytes of 16-bit mono PCM
// at 16 kHz; refused when the sizes do not fit the header.
std::expected<std::string, std::string> wav_header(std::uint64_t pcm_bytes);
// The header followed by the bytes.
std::expected<std::vector<std::uint8_t>, std::string> wav(std::span<const std::uint8_t> pcm);

// The transcript as the summary's prompt gives it: one line per segment,
// "[m:ss] <@speaker:N> (label): text", the label only when `names` holds a
// non-empty one for the slot.
std::string transcript_text(const std::vector<Segment>& transcript, const std::map<std::uint32_t, std::string>& names);

// Asks the model for the summary of `transcript` (at most five requests);
// an empty transcript is summarised without asking.
std::expected<Summary, std::string> summarize(const std::string& key, const std::vector<Segment>& transcript,
                                              const std::map<std::uint32_t, std::string>& names);

// The request step of summarize: sends the prompt, retrying passing
// failures, and reads the answer's JSON text.
std::expected<nlohmann::json, std::string> generate(const config::HttpClient& client, const std::string& key,
                                                    const std::string& prompt);

// CORVOLIN_GEMINI_BASE, or the public Gemini API address.
std::string gemini_base();

// The status and body of one generateContent answer.
struct GeminiAnswer {
    long status = 0;
    std::string body;
};

// The address of `model`'s generateContent with the key in its query. The
// key must not travel in the clear, so a base that is neither https nor
// plain http to this machine is refused.
std::expected<std::string, std::string> gemini_address(std::string_view model, const std::string& key);

// POSTs `json_body` to `address` (from gemini_address). A transport failure
// is described without the address, which holds the key.
std::expected<GeminiAnswer, std::string> gemini_post(const config::HttpClient& client, const std::string& address,
                                                     const std::string& json_body, std::chrono::milliseconds timeout);

}  // namespace notes::analyze
