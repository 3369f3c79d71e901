#include "net/ws.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "peers/speech_peer.hpp"
#include "peers/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
using net::ws::Message;
using net::ws::WebSocket;

std::expected<WebSocket, std::string> connect_now(net::ws::Options options) {
    std::promise<std::expected<WebSocket, std::string>> done;
    auto result = done.get_future();
    WebSocket::connect(std::move(options),
                       [&done](std::expected<WebSocket, std::string> r) { done.set_value(std::move(r)); });
    if (result.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return result.get();
}

// What a socket's receive loop delivered, in order.
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Message> messages;

    std::function<void(Message)> sink() {
        return [this](Message m) {
            {
                std::lock_guard lock(mu);
                messages.push_back(std::move(m));
            }
            cv.notify_all();
        };
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] { return messages.size() >= n; });
    }
};

TEST(NetWsPeerTest, HandshakeHeadersMessagesBothWaysAndClose) {
    peers::WsPeer peer;
    peer.on_open({peers::WsMessage::text("hello"), peers::WsMessage::bytes(std::string("\x00\xff", 2))});
    peer.on_message([](const peers::WsMessage& m) { return std::vector<peers::WsMessage>{m}; });  // echo

    net::ws::Options options;
    options.url = peer.url("/v1/live?model=m&key=k%2F1");
    options.headers = {{"Authorization", "Bearer abc"}, {"X-Client", "corvolin"}};
    auto ws = connect_now(options);
    ASSERT_TRUE(ws) << ws.error();
    Inbox inbox;
    ws->receive(inbox.sink());

    std::promise<std::expected<void, std::string>> sent_text, sent_binary;
    ws->send("words", true, [&](std::expected<void, std::string> r) { sent_text.set_value(r); });
    ws->send(std::string("\x01\x00\x02", 3), false,
             [&](std::expected<void, std::string> r) { sent_binary.set_value(r); });
    EXPECT_TRUE(sent_text.get_future().get());
    EXPECT_TRUE(sent_binary.get_future().get());
    ASSERT_TRUE(inbox.wait_for(4));
    std::promise<void> closed;
    ws->close([&] { closed.set_value(); });
    EXPECT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(inbox.wait_for(5));

    auto hs = peer.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].target, "/v1/live?model=m&key=k%2F1");
    EXPECT_EQ(hs[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(hs[0].header("X-Client"), "corvolin");
    EXPECT_EQ(hs[0].header("Host"), "127.0.0.1:" + std::to_string(peer.port()));

    auto got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].binary);
    EXPECT_EQ(got[0].data, "words");
    EXPECT_TRUE(got[1].binary);
    EXPECT_EQ(got[1].data, std::string("\x01\x00\x02", 3));

    std::lock_guard lock(inbox.mu);
    const std::vector<std::pair<Message::Kind, std::string>> want = {
        {Message::Kind::text, "hello"}, {Message::Kind::binary, std::string("\x00\xff", 2)},
        {Message::Kind::text, "words"}, {Message::Kind::binary, std::string("\x01\x00\x02", 3)},
        {Message::Kind::closed, ""},
    };
    ASSERT_EQ(inbox.messages.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(inbox.messages[i].kind, want[i].first) << i;
        EXPECT_EQ(inbox.messages[i].data, want[i].second) << i;
    }
}

TEST(NetWsPeerTest, PlainWebSocketOnlyToThisMachine) {
    peers::WsPeer peer;
    const std::string port = std::to_string(peer.port());
    const std::string refused = "unsupported WebSocket address (wss required)";
    const std::pair<std::string, std::string> cases[] = {
        {"ws://127.0.0.1:" + port + "/", ""},
        {"ws://localhost:" + port + "/", ""},
        {"ws://LOCALHOST:" + port + "/x", ""},
        // Refused before any name is looked up or any connection is made.
        {"ws://127.example.net:" + port + "/", refused},
        {"ws://127.0.0.1.example.net:" + port + "/", refused},
        {"ws://127.1:" + port + "/", refused},
        {"ws://[::ffff:127.0.0.1]:" + port + "/", refused},
        {"ws://128.0.0.1:" + port + "/", refused},
        {"http://127.0.0.1:" + port + "/", refused},
        {"ws://user@127.0.0.1:" + port + "/", "invalid WebSocket address"},
    };
    std::size_t opened = 0;
    for (const auto& [url, error] : cases) {
        net::ws::Options options;
        options.url = url;
        auto ws = connect_now(options);
        if (error.empty()) {
            EXPECT_TRUE(ws) << url << ": " << ws.error();
            ++opened;
            if (ws) ws->close({});
        } else {
            ASSERT_FALSE(ws) << url;
            EXPECT_EQ(ws.error(), error) << url;
        }
    }
    EXPECT_TRUE(peer.wait_for_connections(opened, 10s));
    EXPECT_EQ(peer.handshakes().size(), opened);
}

TEST(NetWsPeerTest, ConnectGivesUpAtItsDeadlineOnTheProgramClock) {
    peers::SpeechPeer peer;
    peer.hold_handshakes();
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    net::ws::Options options;
    options.url = peer.url();
    options.timeout = 5s;
    std::promise<std::expected<WebSocket, std::string>> done;
    auto result = done.get_future();
    WebSocket::connect(options, [&done](std::expected<WebSocket, std::string> r) { done.set_value(std::move(r)); });
    ASSERT_TRUE(peer.wait_for_connections(1, 10s));
    clock.advance(4900ms);
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
    clock.advance(100ms);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto ws = result.get();
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error(), "timed out while connecting");
    // The client hung up: the held connection ends once the peer goes on.
    peer.release_handshakes();
    EXPECT_TRUE(peer.wait_for_ended(1, 10s));
}

}  // namespace
