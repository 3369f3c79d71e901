// One live transcription session of a meeting channel with the Soniox
// real-time service: a task on the process's runtime keeps a WebSocket open,
// sends the configuration and then the fed PCM, turns the token replies into
// finished pieces and reports everything as events. It reconnects when a
// connection ends, after a growing delay when it ended in an error, until the
// owner stops it or the error is permanent (a refused key, a spent quota).
//
// The API key goes only into the first message of each connection, as the
// service's protocol requires; it is never printed, and neither is the
// configuration or a frame.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace net::ws {
struct Message;
}

namespace notes::soniox {

// PCM on the wire: 16-bit mono at 16 kHz, so 32 bytes make a millisecond.
inline constexpr std::uint64_t BYTES_PER_MS = 32;

struct Bias {
    std::vector<std::string> terms;                            // dictionary words, in order
    std::vector<std::string> hints;                            // language codes as the settings give them
    std::vector<std::pair<std::string, std::string>> context;  // (key, value) pairs
};

struct Event {
    enum class Kind { open, tail, final, error, closed };
    Kind kind = Kind::open;
    std::string text;      // tail, final
    std::string speaker;   // final; empty when unknown
    std::string language;  // final; empty when unknown
    std::uint64_t at_ms = 0;
    float confidence = 0;
    std::uint64_t seq = 0;
    std::string message;  // error
    bool recovering = false;
    std::uint64_t audio_ms = 0;  // closed

    static Event final_piece(std::string text, std::string speaker, std::string language, std::uint64_t at_ms,
                             float confidence, std::uint64_t seq);
    static Event error(std::string message, bool recovering);
};

// "open", "tail", "final", "error", "closed".
const char* kind_name(Event::Kind kind);
// The event as an object with its "type"; keys in ascending order.
nlohmann::json to_json(const Event& event);

using Sink = std::function<void(const Event&)>;

// The first message of every connection.
nlohmann::json config(const std::string& api_key, const Bias& bias);
// The language hints as the service takes them: normalised, mapped from old
// codes, only supported codes, each once.
std::vector<std::string> language_hints(const std::vector<std::string>& hints);

// The piece being gathered on one connection.
class Segmenter {
public:
    // Reads one message of the service; true when the connection is done
    // (an error reply or the last reply). Events go to `sink`. `clock_bytes`
    // is the session's audio clock.
    bool parse(const net::ws::Message& message, const Sink& sink, std::uint64_t clock_bytes);
    // The gathered piece as a "final" event (nothing when it is blank); the
    // piece is cleared either way.
    std::optional<Event> flush(std::uint64_t ms);
    void clear();

private:
    std::optional<std::uint64_t> start_;
    std::string text_;
    std::vector<std::string> speakers_;
    std::vector<std::string> languages_;
    std::vector<float> confidences_;
    std::uint64_t seq_ = 0;
};

// The owner's handle. Copies share the session.
class SonioxSession {
public:
    struct Shared;  // the queue and the flags, shared with the task

    // Queues a copy of the PCM bytes; nothing while stopped or paused, or for
    // an empty chunk. Never blocks.
    void feed(std::span<const std::uint8_t> pcm) const;
    void set_stopped() const;
    void set_paused(bool paused) const;
    bool paused() const;
    bool stopped() const;
    // Bytes accepted by feed.
    std::uint64_t audio_bytes() const;
    std::uint64_t audio_ms() const { return audio_bytes() / BYTES_PER_MS; }
    // The audio clock itself, shared, for readers that keep it.
    std::shared_ptr<const std::atomic<std::uint64_t>> clock() const;

    explicit SonioxSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

private:
    std::shared_ptr<Shared> shared_;
};

// The service's address: CORVOLIN_SONIOX_RT_BASE, else
// wss://stt-rt.soniox.com, with "/transcribe-websocket".
std::string endpoint();

// Starts a session on the shared runtime and returns at once. Without a
// runtime the sink hears one "error" and the handle discards what it is fed.
SonioxSession start(std::string api_key, Bias bias, Sink sink);

// Delays between attempts after errors: 1 s doubling up to 15 s.
std::chrono::seconds next_delay(std::chrono::seconds delay);
// Whether an error text means retrying cannot help.
bool permanent(const std::string& error);

}  // namespace notes::soniox
