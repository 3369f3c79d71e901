// Re-transcription of a whole recording after the meeting, through the batch
// speech service: upload the audio as a WAV file, run a transcription job,
// poll it, fetch its tokens, clean up, and group the tokens into pieces of
// one speaker's run of words.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class HttpClient;
}

namespace notes::refine {

// One piece of the batch transcript. A piece has no end time.
struct RawSegment {
    std::string text;      // trimmed, never empty
    std::string language;  // of the last word that carried one
    std::string speaker;   // the service's label (a number written in decimal, or a text)
    std::uint64_t start_ms = 0;
    bool operator==(const RawSegment&) const = default;
};

// Called with "uploading", "transcribing" and "fetching".
using Progress = std::function<void(std::string_view step)>;

// CORVOLIN_SONIOX_API_BASE, or the public service address.
std::string api_base();

// How long the polls of a job may wait for a recording of `recording_bytes`:
// twice its length in whole seconds, within 180 and 3600 seconds.
std::uint64_t budget_seconds(std::uint64_t recording_bytes);

// Runs the whole exchange for one recording (16-bit mono PCM at 16 kHz),
// blocking for minutes on a long one. The recording is sent from where it
// lies. Nothing is left on the service unless a delete fails.
std::expected<std::vector<RawSegment>, std::string> transcribe(const std::string& key,
                                                               std::span<const std::uint8_t> recording,
                                                               const std::vector<std::string>& terms,
                                                               const Progress& progress);

// Appends `piece` with its text trimmed, unless nothing is left of the text.
void push(std::vector<RawSegment>& list, RawSegment piece);

// DELETEs `path` of the service; a request that cannot be sent prints one
// line, the answer itself is not looked at.
void delete_(const config::HttpClient& client, const std::string& key, const std::string& path);

}  // namespace notes::refine
