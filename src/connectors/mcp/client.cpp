#include "connectors/mcp/client.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/diag.hpp"
#include "connectors/mcp/jsonrpc.hpp"
#include "connectors/mcp/transport.hpp"

extern char** environ;

namespace connectors::mcp {

namespace rt = runtime;
using Json = nlohmann::json;

namespace {

// How long a notification or an answer to the server may take to deliver.
constexpr auto NOTICE_LIMIT = std::chrono::seconds(10);

// "20s", or "1500ms" for a limit that is not whole seconds.
std::string limit_text(clk::Duration limit) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

// Where one request's outcome lands.
struct Slot {
    std::optional<std::expected<Json, std::string>> outcome;  // under the state's lock
    std::shared_ptr<rt::Signal> wake;
};

}  // namespace

struct Client::State : Inbox, std::enable_shared_from_this<Client::State> {
    Options options;
    std::shared_ptr<Transport> transport;
    std::optional<ServerInfo> server;
    std::string protocol_version;

    std::mutex mutex;
    std::unordered_map<std::int64_t, std::shared_ptr<Slot>> pending;
    std::int64_t next_id = 1;
    std::optional<std::string> ended;

    explicit State(Options o) : options(std::move(o)) {}

    void settle(std::int64_t id, std::expected<Json, std::string> outcome) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(mutex);
            auto it = pending.find(id);
            // A reply to a request nobody waits for any more (cancelled, or an
            // id we never sent) is dropped.
            if (it == pending.end()) return;
            slot = it->second;
            pending.erase(it);
            slot->outcome = std::move(outcome);
        }
        slot->wake->notify();
    }

    void answer(const jsonrpc::Incoming& in) {
        // The server may only ping us; we offer no roots, sampling or elicitation.
        std::string reply = in.method == "ping" ? jsonrpc::reply(in.raw_id, Json::object())
                                                : jsonrpc::error_reply(in.raw_id, jsonrpc::METHOD_NOT_FOUND,
                                                                       "Method not found: " + in.method);
        transport->send(std::move(reply), std::nullopt, clk::now() + NOTICE_LIMIT);
    }

    void take(const jsonrpc::Incoming& in) {
        using Kind = jsonrpc::Incoming::Kind;
        switch (in.kind) {
            case Kind::response:
                if (!in.id) return;
                if (in.error)
                    settle(*in.id, std::unexpected(*in.error));
                else
                    settle(*in.id, in.result);
                return;
            case Kind::request: answer(in); return;
            case Kind::notification: return;
            case Kind::invalid: diag::err("[connectors] " + options.tag + ": ignored " + in.problem); return;
        }
    }

    void deliver(std::string_view message) override {
        Json parsed = Json::parse(message, nullptr, false);
        if (parsed.is_array()) {
            for (const auto& m : parsed) take(jsonrpc::classify(m));
            return;
        }
        if (parsed.is_discarded()) {
            jsonrpc::Incoming in;
            in.problem = "a message that is not JSON";
            take(in);
            return;
        }
        take(jsonrpc::classify(parsed));
    }

    void fail(std::int64_t id, std::string error) override { settle(id, std::unexpected(std::move(error))); }

    void closed(std::string reason) override {
        std::unordered_map<std::int64_t, std::shared_ptr<Slot>> failed;
        {
            std::lock_guard lock(mutex);
            if (!ended) ended = reason;
            failed.swap(pending);
            for (auto& [id, slot] : failed) slot->outcome = std::unexpected(reason);
        }
        for (auto& [id, slot] : failed) slot->wake->notify();
    }

    // Sends `method` and waits for its reply until `deadline`. Past the
    // deadline the server is told the request is cancelled and a late reply
    // is dropped.
    rt::Task<std::expected<Json, std::string>> request(std::string method, Json params, clk::MonoTime deadline,
                                                       std::string limit) {
        auto slot = std::make_shared<Slot>();
        slot->wake = std::make_shared<rt::Signal>(co_await boost::asio::this_coro::executor);
        std::int64_t id = 0;
        {
            std::lock_guard lock(mutex);
            if (ended) co_return std::unexpected(method + ": " + *ended);
            id = next_id++;
            pending.emplace(id, slot);
        }
        transport->send(jsonrpc::request(id, method, params), id, deadline);
        for (;;) {
            {
                std::lock_guard lock(mutex);
                // A transport that gives up on the exchange at the same
                // deadline must not take the request's place: past the
                // deadline a failure is the deadline, cancelled as such.
                if (slot->outcome && (*slot->outcome || clk::now() < deadline)) {
                    auto outcome = std::move(*slot->outcome);
                    if (!outcome) co_return std::unexpected(method + ": " + outcome.error());
                    co_return outcome;
                }
                if (clk::now() >= deadline) {
                    pending.erase(id);
                    break;
                }
            }
            bool woken = co_await slot->wake->wait(deadline);
            (void)woken;
        }
        if (method != "initialize") {
            Json cancel = {{"requestId", id}, {"reason", "no response within " + limit}};
            transport->send(jsonrpc::notification("notifications/cancelled", cancel), std::nullopt,
                            clk::now() + NOTICE_LIMIT);
        }
        co_return std::unexpected(method + ": no response within " + limit);
    }

    rt::Task<std::expected<void, std::string>> initialize(clk::MonoTime deadline, std::string limit) {
        std::string method = "initialize";
        Json params = jsonrpc::initialize_params(options.client_name, options.client_version);
        auto reply = co_await request(std::move(method), std::move(params), deadline, std::move(limit));
        if (!reply) co_return std::unexpected(reply.error());
        auto init = jsonrpc::read_initialize(*reply);
        if (!init) co_return std::unexpected(init.error());
        server = std::move(init->server);
        protocol_version = std::move(init->protocol_version);
        transport->initialized(protocol_version);
        transport->send(jsonrpc::notification("notifications/initialized", Json()), std::nullopt, deadline);
        co_return std::expected<void, std::string>();
    }

    rt::Task<std::expected<std::vector<catalog::ListedTool>, std::string>> list_tools(clk::MonoTime deadline,
                                                                                      std::string limit) {
        std::vector<catalog::ListedTool> tools;
        std::unordered_set<std::string> seen;
        std::optional<std::string> cursor;
        for (;;) {
            Json params;
            if (cursor) params = {{"cursor", *cursor}};
            std::string method = "tools/list";
            std::string limit_copy = limit;
            auto reply = co_await request(std::move(method), std::move(params), deadline, std::move(limit_copy));
            if (!reply) co_return std::unexpected(reply.error());
            auto page = jsonrpc::read_tool_page(*reply);
            if (!page) co_return std::unexpected("tools/list: " + page.error());
            for (auto& t : page->tools) tools.push_back(std::move(t));
            if (!page->next_cursor) co_return tools;
            // A server that hands out a cursor twice would have us list forever.
            if (!seen.insert(*page->next_cursor).second)
                co_return std::unexpected(std::string("tools/list: the server repeated a page cursor"));
            cursor = std::move(page->next_cursor);
        }
    }

    rt::Task<std::expected<ToolResult, std::string>> call_tool(Json params, clk::MonoTime deadline, std::string limit) {
        std::string method = "tools/call";
        auto reply = co_await request(std::move(method), std::move(params), deadline, std::move(limit));
        if (!reply) co_return std::unexpected(reply.error());
        auto result = jsonrpc::read_tool_result(*reply);
        if (!result) co_return std::unexpected("tools/call: " + result.error());
        co_return std::move(*result);
    }
};

Client::Client(std::shared_ptr<State> state) : state_(std::move(state)) {}

Client::~Client() {
    if (state_->transport) state_->transport->close();
    state_->closed("the conversation was closed");
}

std::expected<std::shared_ptr<Client>, std::string> Client::open(const Server& server, const Options& options,
                                                                 clk::Duration limit) {
    auto* runtime = rt::RT();
    if (!runtime) return std::unexpected(std::string("the MCP runtime is unavailable"));
    auto deadline = clk::now() + limit;
    auto state = std::make_shared<State>(options);
    std::weak_ptr<Inbox> inbox = state;
    auto transport = std::visit(
        [&](const auto& s) -> std::expected<std::shared_ptr<Transport>, std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, StdioServer>)
                return start_stdio(*runtime, s, options.tag, inbox);
            else
                return start_http(*runtime, s, options.tag, inbox);
        },
        server);
    if (!transport) return std::unexpected(transport.error());
    state->transport = std::move(*transport);
    // The client owns the transport from here, so a failed start is cleaned
    // up by its destructor.
    auto client = std::make_shared<Client>(state);
    std::string said = limit_text(limit);
    auto done = runtime->block_on(state->initialize(deadline, said));
    if (!done) return std::unexpected(done.error());
    if (!*done) return std::unexpected(done->error());
    return client;
}

const std::optional<ServerInfo>& Client::server_info() const { return state_->server; }
const std::string& Client::protocol_version() const { return state_->protocol_version; }

bool Client::ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended.has_value();
}

std::expected<std::vector<catalog::ListedTool>, std::string> Client::list_tools(clk::Duration limit) {
    auto* runtime = rt::RT();
    if (!runtime) return std::unexpected(std::string("the MCP runtime is unavailable"));
    std::string said = limit_text(limit);
    auto listed = runtime->block_on(state_->list_tools(clk::now() + limit, said));
    if (!listed) return std::unexpected(listed.error());
    return std::move(*listed);
}

std::expected<ToolResult, std::string> Client::call_tool(std::string_view name, const Json& arguments, const Json* meta,
                                                         clk::Duration limit) {
    auto* runtime = rt::RT();
    if (!runtime) return std::unexpected(std::string("the MCP runtime is unavailable"));
    Json params = {{"name", name}, {"arguments", arguments.is_null() ? Json::object() : arguments}};
    if (meta) params["_meta"] = *meta;
    std::string said = limit_text(limit);
    auto result = runtime->block_on(state_->call_tool(std::move(params), clk::now() + limit, said));
    if (!result) return std::unexpected(result.error());
    return std::move(*result);
}

std::vector<std::string> base_environment() {
    static constexpr const char* NAMES[] = {
        "HOME",       "LOGNAME",     "PATH",     "SHELL",     "TERM",       "USER",        "LANG",     "LANGUAGE",
        "http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"};
    std::vector<std::string> out;
    for (const char* name : NAMES)
        if (const char* v = std::getenv(name)) out.push_back(std::string(name) + "=" + v);
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).starts_with("LC_")) out.emplace_back(*e);
    return out;
}

}  // namespace connectors::mcp
