// A minimal loopback WebSocket server for tests: accepts connections on
// 127.0.0.1, sends scripted messages after the handshake and in reply to each
// received message, and logs what it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"

namespace peers {

struct WsMessage {
    bool binary = false;
    std::string data;
    static WsMessage text(std::string s) { return {false, std::move(s)}; }
    static WsMessage bytes(std::string s) { return {true, std::move(s)}; }
};

class WsPeer {
public:
    WsPeer();
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    std::uint16_t port() const;
    std::string url(const std::string& path = "/") const;  // "ws://127.0.0.1:PORT/path"

    // Sent to each client right after the handshake.
    void on_open(std::vector<WsMessage> messages);
    // Called for each received message; what it returns is sent back.
    void on_message(std::function<std::vector<WsMessage>(const WsMessage&)> handler);
    // Sends a message to every open connection.
    void broadcast(const WsMessage& message);

    // The upgrade requests (target, headers) in arrival order.
    std::vector<Request> handshakes() const;
    std::vector<WsMessage> received() const;
    bool wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const;
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
