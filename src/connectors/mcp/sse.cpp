#include "connectors/mcp/sse.hpp"

#include <algorithm>

namespace connectors::mcp::sse {

std::expected<std::vector<Event>, std::string> Reader::feed(std::string_view chunk) {
    std::vector<Event> out;
    for (char c : chunk) {
        if (after_cr_ && c == '\n') {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            auto done = line(partial_, out);
            partial_.clear();
            if (!done) return std::unexpected(done.error());
            continue;
        }
        if (partial_.size() >= max_)
            return std::unexpected("an event line longer than " + std::to_string(max_) + " bytes");
        partial_.push_back(c);
    }
    return out;
}

std::expected<void, std::string> Reader::line(std::string_view text, std::vector<Event>& out) {
    if (text.empty()) {
        if (has_data_) out.push_back({type_.empty() ? "message" : type_, std::move(data_)});
        data_.clear();
        type_.clear();
        has_data_ = false;
        return {};
    }
    if (text.front() == ':') return {};
    auto colon = text.find(':');
    std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
        if (data_.size() > max_) return std::unexpected("an event longer than " + std::to_string(max_) + " bytes");
    } else if (field == "event") {
        type_ = std::string(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
    } else if (field == "retry") {
        if (!value.empty() && value.size() < 10 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            retry_ = std::chrono::milliseconds(std::stoll(std::string(value)));
    }
    return {};
}

}  // namespace connectors::mcp::sse
