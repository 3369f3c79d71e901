// The real-time speech service as a loopback test peer: a WebSocket server on
// 127.0.0.1, plain or TLS with a certificate made at test time, that records
// every handshake and message and answers each received text message from a
// script (transcripts, errors, frames that are not JSON).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"
#include "peers/ws_peer.hpp"

namespace peers {

// A self-signed certificate (EC P-256) naming `host` (a DNS name or an IP
// address) and its key, both PEM.
struct TestCert {
    std::string cert_pem;
    std::string key_pem;
};
TestCert make_test_cert(const std::string& host);

class SpeechPeer {
public:
    enum class Mode { plain, tls };
    // With Mode::tls the server presents a fresh certificate for `cert_host`.
    explicit SpeechPeer(Mode mode = Mode::plain, std::string cert_host = "localhost");
    ~SpeechPeer();
    SpeechPeer(const SpeechPeer&) = delete;
    SpeechPeer& operator=(const SpeechPeer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:PORT{path}" or "wss://{host}:PORT{path}".
    std::string url(const std::string& path = "/v1/speech-to-text/realtime",
                    const std::string& host = "localhost") const;
    // The certificate as PEM (what a client must trust), TLS mode only.
    const std::string& cert_pem() const;

    // Called for every received text message with its index (0-based over
    // the connection); what it returns is sent back in order.
    using Script = std::function<std::vector<WsMessage>(const std::string& text, std::size_t index)>;
    void on_message(Script script);
    // Replies to a message whose "commit" is true (the end of audio).
    void on_commit(std::vector<WsMessage> replies);

    // Holds every upgrade until release_handshakes (the client stays "connecting").
    void hold_handshakes();
    void release_handshakes();

    std::vector<Request> handshakes() const;
    std::vector<std::string> received() const;  // text messages, all connections, in order
    std::size_t connections() const;            // TCP connections accepted
    std::size_t closes() const;                 // close frames received
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;
    bool wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const;
    bool wait_for_closes(std::size_t n, std::chrono::milliseconds timeout) const;
    // Connections whose serving has ended (closed, failed or refused).
    bool wait_for_ended(std::size_t n, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
