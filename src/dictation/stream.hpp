// The streaming speech session of a dictation take: while the key is held,
// the take's audio goes block by block over a WebSocket to the real-time
// speech service (address and short-lived token from the account service),
// and the final transcript pieces it sends back are collected, so that the
// transcript is ready moments after the key is released. Any failure ends
// with no streamed transcript; the take is then uploaded instead.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clk.hpp"

namespace framework {
class App;
}
namespace settings {
struct Settings;
}

namespace stream {

// The account service's answer for one session.
struct StreamToken {
    std::string token;  // short-lived credential; never logged
    std::string model_id;
    std::string ws_url;
};

// The final transcript pieces received so far, joined by single blanks.
struct Transcript {
    std::mutex mutex;
    std::string text;
};

class Session {
public:
    // Spawns the session task on the shared runtime and returns at once;
    // fails with "no async runtime" when there is none. At most the first
    // 100 vocabulary terms are used, and the first language.
    static std::expected<Session, std::string> open(framework::App& app, std::vector<std::string> languages,
                                                    std::vector<std::string> vocabulary);

    // Hands a copy of the block to the task; never blocks, never fails (a
    // block for a task that has ended is dropped).
    void push(std::span<const float> samples) const;

    // Ends the audio and waits at most 3 s for the task: the transcript, or
    // nothing (never live, or nothing collected).
    static std::optional<std::string> finish(Session session);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();  // ends the audio; the task finishes on its own

    // Shared with the task; exposed for the dispatcher's checks and tests.
    struct State {
        Transcript transcript;
        std::atomic<bool> live{false};
        std::atomic<bool> done{false};
        // Fired once `done` is set, so a waiting `finish` wakes at once.
        clk::Interrupt ended;
    };
    const std::shared_ptr<State>& state() const { return state_; }

private:
    struct Tx;
    Session(std::shared_ptr<State> state, std::unique_ptr<Tx> tx);
    std::shared_ptr<State> state_;
    std::unique_ptr<Tx> tx_;
};

// A session for the dictation take when streaming is on, or nothing (with a
// "[stream] not available" line when the session could not open).
std::optional<Session> open_stream(framework::App& app, const settings::Settings& settings);

// POST {base}/v1/stt/stream-token with the session's bearer token (5 s).
std::expected<StreamToken, std::string> token_for_stream(framework::App& app);

// Takes one text message of the service into `transcript`; true when it ends
// the wait for the final transcript.
bool absorb(std::string_view message, Transcript& transcript);

// The WebSocket address of a session: ws_url with model_id, token,
// audio_format, language_code and keyterms (every value percent-encoded).
// It carries the token: never log it.
std::string ws_address(const StreamToken& token, const std::optional<std::string>& language,
                       const std::vector<std::string>& vocabulary);

// The audio message of one block and the end-of-audio message.
std::string audio_message(std::span<const float> samples);
std::string end_of_audio_message();

}  // namespace stream
