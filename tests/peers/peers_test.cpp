#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "peers/account_service.hpp"
#include "peers/http_peer.hpp"
#include "peers/ws_peer.hpp"

using namespace std::chrono_literals;

namespace peers_test {

std::expected<config::HttpResponse, std::string> call(const std::string& method, const std::string& url,
                                                      std::optional<std::string> body = std::nullopt,
                                                      std::optional<std::string> token = std::nullopt) {
    config::HttpRequest req;
    req.method = method;
    req.url = url;
    req.json_body = std::move(body);
    req.bearer = std::move(token);
    return config::text_error(config::http_client()->send(req));
}

TEST(HttpPeerTest, RoutesScriptsAndLog) {
    peers::HttpPeer peer;
    peer.route("GET", "/items/{id}", [](const peers::Request& r) {
        return peers::Reply::json(R"({"id":")" + r.params.at("id") + R"(","q":")" + r.query_param("q") + "\"}");
    });
    peer.route("*", "/files/*", [](const peers::Request& r) { return peers::Reply::json("\"" + r.path + "\""); });
    peer.script("GET", "/items/{id}", {peers::Reply::status_only(503, "busy")});

    auto first = call("GET", peer.base_url() + "/items/a%40b?q=x+y");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->body, "busy");
    auto second = call("GET", peer.base_url() + "/items/a%40b?q=x+y");
    EXPECT_EQ(second->body, R"({"id":"a@b","q":"x y"})");
    EXPECT_EQ(call("DELETE", peer.base_url() + "/files/x/y")->body, "\"/files/x/y\"");
    EXPECT_EQ(call("POST", peer.base_url() + "/nothing", "{}")->status, 404);

    auto log = peer.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].target, "/items/a%40b?q=x+y");
    EXPECT_EQ(log[1].params.at("id"), "a@b");
    EXPECT_EQ(log[3].method, "POST");
    EXPECT_EQ(log[3].body, "{}");
    EXPECT_EQ(peer.count("GET", "/items/a%40b"), 2u);
    peer.clear_log();
    EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpPeerTest, AccountServiceGatesOnTheTokenAndAnswersEveryCall) {
    peers::AccountService svc;
    svc.require_token("t1");
    EXPECT_EQ(call("GET", svc.base_url() + "/health")->status, 200);
    EXPECT_EQ(call("GET", svc.base_url() + "/orgs")->status, 401);
    EXPECT_EQ(call("GET", svc.base_url() + "/orgs", std::nullopt, "wrong")->status, 401);
    const std::pair<const char*, const char*> calls[] = {
        {"GET", "/orgs"},
        {"POST", "/orgs"},
        {"GET", "/invites"},
        {"POST", "/invites/accept"},
        {"GET", "/orgs/o1/invites"},
        {"POST", "/orgs/o1/invites"},
        {"DELETE", "/orgs/o1/invites/a%40b.c"},
        {"GET", "/orgs/o1/members"},
        {"DELETE", "/orgs/o1/members/u1"},
        {"GET", "/orgs/o1/usage"},
        {"GET", "/me/onboarding"},
        {"POST", "/me/onboarding"},
        {"GET", "/sync?ns=personal&since=0"},
        {"POST", "/usage"},
    };
    for (const auto& [method, path] : calls) {
        auto r = call(method, svc.base_url() + path,
                      std::string(method) == "POST" ? std::optional<std::string>("{}") : std::nullopt, "t1");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, 200) << method << " " << path;
        EXPECT_TRUE(nlohmann::json::parse(r->body).is_object()) << path;
    }
    auto push = call("POST", svc.base_url() + "/sync/mutations", R"({"mutations":[{"id":"a"},{"id":"b"}]})", "t1");
    auto applied = nlohmann::json::parse(push->body)["applied"];
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1]["id"], "b");
    EXPECT_EQ(applied[1]["rev"], 2);
}

TEST(WsPeerTest, SendsScriptedMessagesAndLogsWhatItReceives) {
    peers::WsPeer peer;
    peer.on_open({peers::WsMessage::text(R"({"ready":true})")});
    peer.on_message([](const peers::WsMessage& m) {
        if (m.binary) return std::vector<peers::WsMessage>{};
        return std::vector<peers::WsMessage>{peers::WsMessage::text("echo:" + m.data)};
    });

    namespace beast = boost::beast;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket sock(ioc);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), peer.port()});
    sock.set_option(boost::asio::ip::tcp::no_delay(true));
    beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(sock);
    ws.handshake("127.0.0.1", "/listen?model=x");

    beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"ready":true})");

    ws.binary(true);
    ws.write(boost::asio::buffer(std::string("\x01\x02", 2)));
    ws.text(true);
    ws.write(boost::asio::buffer(std::string("hello")));
    buf.clear();
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "echo:hello");

    ASSERT_TRUE(peer.wait_for_messages(2, 5s));
    auto got = peer.received();
    EXPECT_TRUE(got[0].binary);
    EXPECT_EQ(got[0].data, std::string("\x01\x02", 2));
    EXPECT_EQ(got[1].data, "hello");
    ASSERT_EQ(peer.handshakes().size(), 1u);
    EXPECT_EQ(peer.handshakes()[0].path, "/listen");
    EXPECT_EQ(peer.handshakes()[0].query_param("model"), "x");

    peer.broadcast(peers::WsMessage::text("pushed"));
    buf.clear();
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "pushed");
    ws.close(beast::websocket::close_code::normal);
}

}  // namespace peers_test
