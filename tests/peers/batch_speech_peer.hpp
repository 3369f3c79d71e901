// The batch speech service as a loopback test peer: uploaded files, jobs
// whose status answers follow a script, the transcript's tokens, and deletes.
// Every upload is checked (bearer, the form part's name, file name and
// content type, the 44-byte WAV header, and the audio against the recording
// the test expects, byte for byte); a failed check is answered 400 and kept
// in problems(). Statuses, bodies and delays of any route are scripted on
// http().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"

namespace peers {

// Real speech for the recordings: `text` spoken by espeak-ng with `voice`
// ("en", "en-us+f3"...), made 16 kHz 16-bit little-endian mono by sox. Empty
// when either program fails.
std::vector<std::uint8_t> speech_pcm(const std::string& text, const std::string& voice);

class BatchSpeechPeer {
public:
    explicit BatchSpeechPeer(std::string key);
    ~BatchSpeechPeer();
    BatchSpeechPeer(const BatchSpeechPeer&) = delete;
    BatchSpeechPeer& operator=(const BatchSpeechPeer&) = delete;

    std::string base_url() const;
    HttpPeer& http();

    // The recordings the uploads must hold, in upload order; an upload
    // beyond the list is not compared.
    void expect_recordings(std::vector<std::vector<std::uint8_t>> recordings);
    // The status words a job's polls answer, in order, the last repeated
    // (default: "completed" at once). Each new job starts the list afresh.
    void set_statuses(std::vector<std::string> statuses);
    // The "tokens" list (a JSON text) of the transcript of the n-th job
    // created (0-based); the last one given serves every later job.
    void set_tokens(std::vector<std::string> tokens_per_job);

    // Files and jobs that exist now (uploaded or created, not yet deleted).
    std::vector<std::string> files() const;
    std::vector<std::string> jobs() const;
    // Checks that failed, one text each.
    std::vector<std::string> problems() const;
    // The audio of every accepted upload, without its header.
    std::vector<std::vector<std::uint8_t>> uploads() const;
    // The parsed bodies of the job requests, as JSON texts.
    std::vector<std::string> job_bodies() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    HttpPeer http_;
};

}  // namespace peers
