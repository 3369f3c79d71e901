// The record-sync part of the account-service peer: a small in-memory server
// with namespaces, per-record revisions and one rising cursor, so that two
// program instances, or a program and a scripted second device, can sync
// against it.
//
// POST /sync/mutations applies every mutation in order: the record (keyed by
// namespace, type and id) takes the payload and tombstone flag, the next
// position of the server's one rising counter (its revision and the cursor
// of its change) and the server clock's next update time. GET /sync?ns=N&since=C answers the records of N
// changed after C, in the order they changed, with the current cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"

namespace peers {

struct SyncRecord {
    std::string ns;
    std::string type;
    std::string id;
    std::string payload = "null";  // JSON text
    bool deleted = false;
    std::uint64_t rev = 0;
    std::uint64_t updated_at = 0;
    std::uint64_t seq = 0;  // cursor position of its last change
};

struct SyncAck {
    std::uint64_t rev = 0;
    std::uint64_t updated_at = 0;
};

class SyncServer {
public:
    // Installs the two routes on `peer` (replacing earlier ones).
    void install(HttpPeer& peer);

    // A change made by another device: applied like one pushed mutation.
    SyncAck put(const std::string& ns, const std::string& type, const std::string& id, const std::string& payload_json,
                bool deleted = false);

    std::vector<SyncRecord> records(const std::string& ns) const;
    std::optional<SyncRecord> record(const std::string& ns, const std::string& type, const std::string& id) const;
    std::uint64_t cursor() const;

    // The update times handed out; by default the real time in milliseconds,
    // always above the previous one.
    void set_clock(std::function<std::uint64_t()> now);
    // Runs inside the pull handler before the answer is built (for example
    // to change local files, or to hold the pass while a test acts).
    void on_pull(std::function<void(const Request&)> hook);
    void on_push(std::function<void(const Request&)> hook);

private:
    struct State;
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

}  // namespace peers
