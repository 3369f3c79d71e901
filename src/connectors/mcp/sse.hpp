// An incremental reader of a server-sent event stream: the `data`, `id` and
// `retry` fields, events ended by a blank line, lines ended by CR, LF or CRLF.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connectors::mcp::sse {

struct Event {
    std::string type;  // "message" unless the stream named another
    std::string data;  // the data lines joined by LF
};

class Reader {
public:
    // An event's data, or a line, above `max_bytes` fails the stream.
    explicit Reader(std::size_t max_bytes) : max_(max_bytes) {}

    // The events completed by `chunk`, or the reason the stream is refused.
    std::expected<std::vector<Event>, std::string> feed(std::string_view chunk);

    // The last event id the stream set (empty when none).
    const std::string& last_event_id() const { return last_id_; }
    // The reconnection delay the stream asked for, if any.
    std::optional<std::chrono::milliseconds> retry() const { return retry_; }

private:
    std::expected<void, std::string> line(std::string_view text, std::vector<Event>& out);

    std::size_t max_;
    std::string partial_;  // an unfinished line
    bool after_cr_ = false;
    std::string data_;
    std::string type_;
    bool has_data_ = false;
    std::string last_id_;
    std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace connectors::mcp::sse
