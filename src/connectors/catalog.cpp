#include "connectors/catalog.hpp"

#include <algorithm>
#include <array>

#include "base/text_util.hpp"
#include "connectors/remote.hpp"

namespace connectors::catalog {

std::vector<ConnectorDescriptor> all_descriptors() {
    std::vector<ConnectorDescriptor> out;
    for (const auto& e : registry::entries()) {
        ConnectorDescriptor d;
        d.id = e.id;
        d.name = e.name;
        d.description = e.description;
        d.configured = false;
        const auto patched = remote::get(e.id);
        d.max_risk = patched && patched->max_risk ? *patched->max_risk : e.max_risk;
        d.unavailable = remote::disabled_reason(e.id);
        d.required_secrets = e.required_secrets;
        d.config_fields = e.config_fields;
        d.keywords = e.spoken_names;
        d.keywords.insert(d.keywords.end(), e.keywords.begin(), e.keywords.end());
        d.availability = availability(e);
        d.scopes = e.scopes;
        d.admin_setup = e.admin_setup;
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<ConnectorDescriptor> descriptor(std::string_view id) {
    for (auto& d : all_descriptors())
        if (d.id == id) return std::move(d);
    return std::nullopt;
}

bool is_known(std::string_view id) { return registry::find(id) != nullptr; }

std::string availability(const registry::Entry& entry) {
    if (!default_transport(entry.id)) return "needs_endpoint";
    if (const auto patched = remote::get(entry.id); patched && patched->availability) {
        for (auto label : {registry::Availability::verified, registry::Availability::documented,
                           registry::Availability::needs_endpoint})
            if (*patched->availability == registry::name(label)) return *patched->availability;
    }
    return std::string(registry::name(entry.availability));
}

std::optional<Transport> default_transport(std::string_view id) {
    if (auto patched = remote::get(id); patched && patched->transport) return std::move(patched->transport);
    if (const auto* e = registry::find(id)) return e->transport;
    return std::nullopt;
}

namespace {

// getPullRequest → get_pull_request; HTTPServer → httpserver.
std::string snake_name(std::string_view tool) {
    std::string out;
    out.reserve(tool.size() + 4);
    for (char c : tool) {
        if (c >= 'A' && c <= 'Z') {
            const char prev = out.empty() ? '\0' : out.back();
            if ((prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9')) out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != s.npos; });
}

std::pair<bool, Risk> by_name(std::string_view tool) {
    const std::string n = snake_name(tool);
    if (contains_any(n, {"delete", "destroy", "purge", "remove_repo", "force", "revoke", "archive", "wipe", "truncate",
                         "drop_", "merge_pull", "close_account"}))
        return {false, Risk::high};
    if (n.size() < 4) return {false, Risk::medium};
    for (std::string_view p :
         {"get_", "list_", "search_", "read_", "find_", "show_", "view_", "fetch_", "describe_", "query_", "check_"})
        if (n.starts_with(p)) return {true, Risk::read};
    if (contains_any(n, {"comment", "reaction", "label", "draft", "pending", "assign", "tag_"}))
        return {false, Risk::low};
    return {false, Risk::medium};
}

}  // namespace

std::pair<bool, Risk> classify(std::string_view id, std::string_view tool, std::optional<bool> read_only_hint,
                               std::optional<bool> destructive_hint) {
    const auto* entry = registry::find(id);
    const auto listed = entry ? entry->risk_of(tool) : std::nullopt;
    const auto patched = remote::get(id);
    const auto raised = patched ? patched->risk_of(tool) : std::nullopt;
    if (listed && raised) {
        // The higher risk wins; the table's read-only flag stands unless the
        // patch raised the risk.
        if (raised->second > listed->second) return {false, raised->second};
        return *listed;
    }
    if (listed) return *listed;
    if (raised) return *raised;
    auto answer = by_name(tool);
    if (destructive_hint == true) return {false, Risk::high};
    if (read_only_hint == false) return {false, higher(answer.second, Risk::medium)};
    return answer;
}

std::vector<ToolDescriptor> tool_descriptors(std::string_view id, const std::vector<ListedTool>& tools) {
    const auto* entry = registry::find(id);
    std::vector<ToolDescriptor> out;
    out.reserve(tools.size());
    for (const auto& t : tools) {
        ToolDescriptor d;
        const auto ro = t.has_annotations ? t.read_only_hint : std::nullopt;
        const auto de = t.has_annotations ? t.destructive_hint : std::nullopt;
        std::tie(d.is_read_only, d.risk) = classify(id, t.name, ro, de);
        d.connector = std::string(id);
        d.name = t.name;
        d.description = t.description.value_or("");
        d.input_schema = t.input_schema;
        d.idempotent = t.has_annotations && t.idempotent_hint == true;
        if (entry) d.verification = entry->verification_of(t.name);
        out.push_back(std::move(d));
    }
    return out;
}

const std::vector<std::string>& connector_words() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        for (const auto& e : registry::entries()) {
            if (!e.transport) continue;
            for (const auto& name : e.spoken_names) {
                std::string lower = text_util::ascii_lower(name);
                if (lower.size() >= 4 && lower.find(' ') == std::string::npos) out.push_back(std::move(lower));
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return words;
}

}  // namespace connectors::catalog
