// The real-time meeting transcription service as a loopback test peer: a
// WebSocket server on 127.0.0.1, plain or TLS with a certificate made at test
// time. Per connection it records the first text message (the
// configuration), the audio received (binary frames, in order) and whether
// the empty end-of-audio frame came. Replies come from a script, or, in the
// bursts mode, from the audio itself: every burst of speech heard becomes a
// final piece carrying the next phrase of a list, counted over all
// connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/speech_peer.hpp"

namespace peers {

struct RtReply {
    enum class Kind { text, binary, close };
    Kind kind = Kind::text;
    std::string data;              // the message; for close, the reason
    std::uint16_t close_code = 0;  // close only: 0 sends a frame without a code
    static RtReply text(std::string s) { return {Kind::text, std::move(s), 0}; }
    static RtReply bytes(std::string s) { return {Kind::binary, std::move(s), 0}; }
    static RtReply close(std::uint16_t code, std::string reason = {}) { return {Kind::close, std::move(reason), code}; }
};

// What one connection brought.
struct RtConnection {
    std::string config;              // the first text message
    std::vector<std::string> texts;  // every text message, the config first
    std::string audio;               // binary payloads joined
    std::size_t frames = 0;          // non-empty binary frames
    bool end_of_audio = false;       // the empty binary frame came
    bool closed_by_client = false;   // the client's close frame came
};

class RtSpeechPeer {
public:
    enum class Mode { plain, tls };
    explicit RtSpeechPeer(Mode mode = Mode::plain, std::string cert_host = "localhost");
    ~RtSpeechPeer();
    RtSpeechPeer(const RtSpeechPeer&) = delete;
    RtSpeechPeer& operator=(const RtSpeechPeer&) = delete;

    std::uint16_t port() const;
    // The base address: "ws://127.0.0.1:PORT" or "wss://{host}:PORT".
    std::string base(const std::string& host = "localhost") const;
    const std::string& cert_pem() const;

    // Called for each message (text or binary, `binary` telling which) of
    // connection `index` (0-based over all), after it was recorded; what it
    // returns is sent back in order.
    using Script = std::function<std::vector<RtReply>(std::size_t index, bool binary, const std::string& data)>;
    void on_message(Script script);
    // Sent right after the configuration arrives on every connection.
    void after_config(std::vector<RtReply> replies);
    // Bursts mode: audio louder than `threshold` (RMS of 20 ms frames) opens
    // a burst, 300 ms below it ends the burst, which is answered with a
    // final piece of the next phrase (speaker "1"). The end of audio is
    // answered with {"finished": true}.
    void bursts(std::vector<std::string> phrases, double threshold = 0.02);
    std::size_t bursts_heard() const;

    std::vector<RtConnection> connections() const;
    std::vector<Request> handshakes() const;
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;
    // Until connection `index` received at least `bytes` of audio.
    bool wait_for_audio(std::size_t index, std::size_t bytes, std::chrono::milliseconds timeout) const;
    bool wait_for_end_of_audio(std::size_t index, std::chrono::milliseconds timeout) const;
    bool wait_for_ended(std::size_t n, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
