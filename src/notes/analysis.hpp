// The analysis run after a meeting stops: re-transcribe both recordings,
// merge them into one time-ordered transcript and adopt it unless it is
// markedly shorter than the live one, name speakers the transcript proves,
// and write the summary. Each stage changes only its own part of the stored
// record, read afresh under the library's lock, so edits the user makes
// meanwhile (a rename, a speaker naming) are kept.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notes/refine.hpp"

namespace framework {
class App;
}

namespace notes {

// "No SONIOX_API_KEY configured — add it to .env and restart" when
// SONIOX_API_KEY is unset, not text, or blank; else the key, trimmed.
std::expected<std::string, std::string> soniox_key();

// {"meeting": id, "stage": stage}.
nlohmann::ordered_json json_stage(std::string_view stage, std::string_view meeting_id);

// The progress callback of one channel's re-transcription: each step goes to
// the front end as "notes:analysis" stage "diarizing" with the step as
// "detail" and the channel.
refine::Progress refine_progress(framework::App& app, std::string meeting_id, std::string channel);

// Runs the whole analysis of one stopped meeting on the calling thread.
void run_analysis(framework::App& app, const std::string& meeting_id, const std::vector<std::uint8_t>& you,
                  const std::vector<std::uint8_t>& them, const std::vector<std::string>& terms);

// Starts run_analysis on a detached worker thread that owns the inputs
// (tests wait for it through the worker registry).
void analysis_thread(framework::App& app, std::string meeting_id, std::vector<std::uint8_t> you,
                     std::vector<std::uint8_t> them, std::vector<std::string> terms);

}  // namespace notes
