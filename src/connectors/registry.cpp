#include "connectors/registry.hpp"

#include "base/text_util.hpp"

namespace connectors::registry {
namespace {

using config::ConfigField;

// One risk group of a connector's tools: read tools are read-only, the rest not.
void add_tools(std::vector<ToolRisk>& out, Risk risk, std::initializer_list<const char*> names) {
    for (const char* n : names) out.push_back({n, risk == Risk::read, risk});
}

Proof field(const char* tool, const char* pointer) { return {tool, {Verification::Kind::response_field, pointer}}; }
Proof read_back(const char* tool, const char* reader) { return {tool, {Verification::Kind::read_back, reader}}; }

SecretField generic_token() {
    return {"token", "API token", "Created in the service's developer or integrations settings."};
}

Entry github() {
    Entry e;
    e.transport =
        stdio({"-y", "@modelcontextprotocol/server-github@2025.4.8"}, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "token"}});
    e.id = "github";
    e.name = "GitHub";
    e.description = "Read pull requests, issues, diffs and commits; open PRs, comment, and manage branches.";
    e.spoken_names = {"github"};
    e.keywords = {"pr", "pull request", "repo", "repository", "commit", "issue", "branch"};
    e.required_secrets = {{"token", "GitHub token",
                           "A CLASSIC personal access token with the `repo` scope. Fine-grained tokens can't search "
                           "private repositories, so CorvoLin won't be able to find them by name."}};
    e.config_fields = {
        {"username", "Your GitHub username",
         "Used as the repository owner when you say a repo by name alone. Without it CorvoLin has to search, which "
         "cannot find private repositories.",
         "octocat", true},
        {"default_repo", "Default repository",
         "Used when you don't name one \u2014 \"review the open issues\" will mean this repo.", "my-project", true},
    };
    add_tools(e.tool_risk, Risk::read,
              {"get_me",
               "get_file_contents",
               "get_issue",
               "get_issue_comments",
               "get_pull_request",
               "get_pull_request_comments",
               "get_pull_request_diff",
               "get_pull_request_files",
               "get_pull_request_reviews",
               "get_pull_request_status",
               "list_branches",
               "list_commits",
               "list_issues",
               "list_notifications",
               "list_pull_requests",
               "list_tags",
               "search_code",
               "search_issues",
               "search_repositories",
               "search_users",
               "get_commit",
               "get_tag"});
    add_tools(e.tool_risk, Risk::low,
              {"add_issue_comment", "add_pull_request_review_comment", "create_pending_pull_request_review",
               "add_comment_to_pending_review", "update_issue", "add_labels"});
    add_tools(e.tool_risk, Risk::medium,
              {"create_issue", "create_branch", "create_or_update_file", "push_files", "create_pull_request",
               "update_pull_request", "fork_repository", "submit_pending_pull_request_review", "create_repository"});
    add_tools(e.tool_risk, Risk::high,
              {"merge_pull_request", "delete_file", "delete_branch", "delete_tag", "delete_repository",
               "delete_workflow_run_logs", "delete_release", "delete_pending_pull_request_review", "force_push"});
    e.proofs = {field("create_pull_request", "/html_url"),
                field("update_pull_request", "/html_url"),
                field("create_issue", "/number"),
                field("add_issue_comment", "/id"),
                read_back("merge_pull_request", "get_pull_request"),
                read_back("create_branch", "list_branches"),
                read_back("delete_branch", "list_branches")};
    e.arg_defaults = {{"owner", "username", ""}, {"repo", "default_repo", ""}};
    e.scopes = {"Read issues, PRs and code", "Open issues, PRs and comments", "Private repositories"};
    e.admin_setup = AdminSetup{
        "Personal repositories work straight away. If you need repositories owned by an ORGANISATION, an owner of "
        "that org has to approve CorvoLin once \u2014 otherwise those repos look like they don't exist.",
        "App to approve", "CorvoLin",
        "https://github.com \u2192 your organisation \u2192 Settings \u2192 Third-party Access \u2192 OAuth app "
        "policy \u2192 CorvoLin \u2192 Grant access",
        "https://docs.github.com/en/organizations/managing-oauth-access-to-your-organizations-data/"
        "approving-oauth-apps-for-your-organization"};
    e.name_resolver = NameResolver{"search_repositories", "query", "{} in:name", "/items", "full_name", "repository"};
    e.availability = Availability::verified;
    e.max_risk = Risk::high;
    return e;
}

Entry slack() {
    Entry e;
    e.transport = stdio({"-y", "@modelcontextprotocol/server-slack@2025.4.25"},
                        {{"SLACK_BOT_TOKEN", "token"}, {"SLACK_TEAM_ID", "team_id"}});
    e.id = "slack";
    e.name = "Slack";
    e.description = "Read channels and threads, search messages, post messages and DMs.";
    e.spoken_names = {"slack"};
    e.keywords = {"channel", "dm", "thread"};
    e.required_secrets = {
        {"token", "Slack bot token",
         "The Bot User OAuth Token from your Slack app's OAuth & Permissions page (it "
         "starts with xoxb-)."},
        {"team_id", "Workspace ID", "Your Slack workspace ID, starting with T."},
    };
    e.config_fields = {
        {"default_channel", "Default channel", "Used when you don't name a channel.", "#general", false}};
    add_tools(e.tool_risk, Risk::read,
              {"slack_list_channels", "slack_get_channel_history", "slack_get_thread_replies", "slack_get_users",
               "slack_get_user_profile", "slack_search_messages"});
    add_tools(e.tool_risk, Risk::low, {"slack_add_reaction"});
    add_tools(e.tool_risk, Risk::medium, {"slack_post_message", "slack_reply_to_thread", "slack_send_dm"});
    e.proofs = {field("slack_post_message", "/ts"), field("slack_reply_to_thread", "/ts"),
                field("slack_send_dm", "/ts")};
    e.scopes = {"Read channels and threads", "Post messages", "Look up people"};
    e.availability = Availability::verified;
    e.max_risk = Risk::medium;
    return e;
}

Entry linear() {
    Entry e;
    e.transport = http("https://mcp.linear.app/sse");
    e.id = "linear";
    e.name = "Linear";
    e.description = "Read and create issues, projects and cycles; move issues through workflow states.";
    e.spoken_names = {"linear"};
    e.keywords = {"issue", "ticket", "cycle", "backlog", "triage"};
    e.required_secrets = {generic_token()};
    e.config_fields = {
        {"default_team", "Default team",
         "Used when you don't name a team \u2014 \"file this as a bug\" will land here.", "Engineering", true},
        {"default_project", "Default project", "Optional. Narrows where new issues are created.", "Q3 Platform", false},
    };
    add_tools(e.tool_risk, Risk::read,
              {"list_issues", "get_issue", "search_issues", "list_projects", "list_teams", "list_cycles", "list_users",
               "list_issue_statuses"});
    add_tools(e.tool_risk, Risk::low, {"create_comment", "update_issue"});
    add_tools(e.tool_risk, Risk::medium, {"create_issue", "create_project"});
    add_tools(e.tool_risk, Risk::high, {"archive_issue", "delete_issue"});
    e.proofs = {field("create_issue", "/url"), field("create_project", "/url"), field("create_comment", "/id"),
                read_back("archive_issue", "get_issue")};
    e.availability = Availability::documented;
    e.max_risk = Risk::high;
    return e;
}

Entry atlassian() {
    Entry e;
    e.transport = http("https://mcp.atlassian.com/v1/mcp/authv2");
    e.id = "atlassian";
    e.name = "Atlassian";
    e.description =
        "Jira issues, Confluence pages and Compass components \u2014 read, search, create and move them "
        "along.";
    e.spoken_names = {"atlassian", "jira", "confluence", "compass"};
    e.keywords = {"ticket", "issue", "sprint", "epic", "backlog"};
    e.required_secrets = {{"token", "Atlassian access",
                           "Filled in for you when you press Connect. An Atlassian API token will not work here "
                           "\u2014 the MCP server takes an OAuth bearer only."}};
    e.config_fields = {
        {"default_project", "Default project key",
         "Used when you don't name one. People say project names, not keys \u2014 this is how a spoken name "
         "resolves.",
         "PLAT", true},
        {"default_space", "Default Confluence space", "Where a page goes when you don't say.", "ENG", false},
        {"cloud_id", "Site ID",
         "Found for you when you connect. Only needs changing if you use more than one Atlassian site.", "", false},
    };
    add_tools(e.tool_risk, Risk::read,
              {"atlassianuserinfo",
               "fetch",
               "getaccessibleatlassianresources",
               "getcompasscomponent",
               "getcompasscomponents",
               "getcompasscustomfielddefinitions",
               "getconfluencecommentchildren",
               "getconfluencepage",
               "getconfluencepageancestors",
               "getconfluencepagedescendants",
               "getconfluencepagefootercomments",
               "getconfluencepageinlinecomments",
               "getconfluencespaces",
               "getissuelinktypes",
               "getjiraissue",
               "getjiraissueremoteissuelinks",
               "getjiraissuetypemetawithfields",
               "getjiraprojectissuetypesmetadata",
               "getjiraprojectissuetypesmetadatazapier",
               "getpagesinconfluencespace",
               "getteamworkgraphcontext",
               "getteamworkgraphobject",
               "gettransitionsforjiraissue",
               "getvisiblejiraprojects",
               "lookupjiraaccountid",
               "search",
               "searchconfluenceusingcql",
               "searchjiraissuesusingjql"});
    add_tools(e.tool_risk, Risk::low,
              {"addcommenttojiraissue", "addworklogtojiraissue", "createconfluencefootercomment",
               "createconfluenceinlinecomment", "createissuelink"});
    add_tools(e.tool_risk, Risk::medium,
              {"addteamworkgraphcontext", "createcompasscomponent", "createcompasscomponentrelationship",
               "createcompasscustomfielddefinition", "createconfluencepage", "createjiraissue", "editjiraissue",
               "transitionjiraissue", "updateconfluencepage"});
    e.proofs = {field("createjiraissue", "/key"),
                field("addcommenttojiraissue", "/id"),
                field("createconfluencepage", "/id"),
                field("createcompasscomponent", "/id"),
                read_back("transitionjiraissue", "getjiraissue"),
                read_back("editjiraissue", "getjiraissue"),
                read_back("updateconfluencepage", "getconfluencepage")};
    e.lookups = {{"transitionjiraissue",
                  "transition.id",
                  "getTransitionsForJiraIssue",
                  {"cloudId", "issueIdOrKey"},
                  "/transitions",
                  "name",
                  "id"}};
    e.arg_defaults = {{"cloudId", "cloud_id", ""},
                      {"projectKey", "default_project", ""},
                      {"spaceKey", "default_space", ""},
                      {"issueTypeName", "", "Task"},
                      {"contentFormat", "", "markdown"}};
    e.scopes = {"Read and search Jira, Confluence and Compass", "Create and edit issues, pages and components",
                "Comment and transition \u2014 nothing is ever deleted"};
    e.admin_setup = AdminSetup{
        "Atlassian only allows approved apps to connect. An admin on your Atlassian org needs to add CorvoLin once "
        "\u2014 it takes about a minute, and covers everyone in your org.",
        "Domain to add", "https://*.corvolin.app/**",
        "Atlassian Administration \u2192 your organization \u2192 Rovo \u2192 Rovo MCP server \u2192 Add domain",
        "https://support.atlassian.com/security-and-access-policies/docs/"
        "available-atlassian-rovo-mcp-server-domains/"};
    e.site_probe = SiteProbe{"cloud_id", "getVisibleJiraProjects",
                             "That Atlassian site doesn't have Jira on it. Disconnect and connect again, then pick a "
                             "different site on Atlassian's screen \u2014 the one where your Jira projects live."};
    e.availability = Availability::documented;
    e.max_risk = Risk::medium;
    return e;
}

Entry sentry() {
    Entry e;
    e.transport = http("https://mcp.sentry.dev/sse");
    e.id = "sentry";
    e.name = "Sentry";
    e.description = "Read issues, events and stack traces; triage and resolve.";
    e.spoken_names = {"sentry"};
    e.keywords = {"error", "exception", "crash", "stack trace", "traceback"};
    e.required_secrets = {generic_token()};
    e.config_fields = {
        {"organization", "Organization slug", "The org in your Sentry URL.", "acme", true},
        {"default_project", "Default project", "Used when you don't name one.", "backend", false},
    };
    add_tools(e.tool_risk, Risk::read,
              {"list_issues", "get_issue", "get_event", "search_issues", "list_projects", "get_latest_event"});
    add_tools(e.tool_risk, Risk::low, {"update_issue", "resolve_issue", "ignore_issue"});
    e.proofs = {read_back("resolve_issue", "get_issue")};
    e.availability = Availability::documented;
    e.max_risk = Risk::medium;
    return e;
}

Entry notion() {
    Entry e;
    e.transport = stdio({"-y", "@notionhq/notion-mcp-server@2.5.2"}, {{"NOTION_API_KEY", "token"}});
    e.id = "notion";
    e.name = "Notion";
    e.description = "Read and append to pages, query databases, and create entries.";
    e.spoken_names = {"notion"};
    e.keywords = {"wiki", "database"};
    e.required_secrets = {{"token", "Notion integration token",
                           "An internal integration token. Remember to share the pages you want reachable WITH the "
                           "integration \u2014 Notion grants nothing by default."}};
    e.config_fields = {{"default_parent_page", "Default parent page", "Where new pages are created when you don't say.",
                        "Meeting notes", true}};
    add_tools(e.tool_risk, Risk::read, {"search", "fetch", "get_page", "get_block_children", "query_database"});
    add_tools(e.tool_risk, Risk::low, {"append_block_children", "update_block"});
    add_tools(e.tool_risk, Risk::medium, {"create_page", "update_page", "create_database"});
    e.proofs = {field("create_page", "/url"), field("append_block_children", "/results/0/id")};
    e.availability = Availability::documented;
    e.max_risk = Risk::medium;
    return e;
}

Entry obsidian() {
    Entry e;
    e.id = "obsidian";
    e.name = "Obsidian";
    e.description = "Read and append to notes in a local Obsidian vault.";
    e.spoken_names = {"obsidian"};
    e.keywords = {"vault"};
    e.config_fields = {{"vault_path", "Vault folder",
                        "The absolute path to your Obsidian vault. CorvoLin reads and writes notes as files \u2014 "
                        "nothing leaves your Mac.",
                        "/Users/you/Documents/Vault", true}};
    add_tools(e.tool_risk, Risk::read, {"read_file", "list_directory", "search_files", "directory_tree"});
    add_tools(e.tool_risk, Risk::low, {"edit_file"});
    add_tools(e.tool_risk, Risk::high, {"write_file", "move_file"});
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::high;
    return e;
}

Entry gmail() {
    Entry e;
    e.id = "gmail";
    e.name = "Gmail";
    e.description = "Read and search mail, draft replies, and send.";
    e.spoken_names = {"gmail"};
    e.keywords = {"inbox"};
    e.config_fields = {{"signature", "Sign-off", "Appended to drafts CorvoLin composes.", "\u2014 Alex", false}};
    add_tools(e.tool_risk, Risk::read, {"search_messages", "get_message", "list_labels", "get_thread"});
    add_tools(e.tool_risk, Risk::low, {"create_draft", "update_draft", "modify_labels"});
    add_tools(e.tool_risk, Risk::high, {"send_message", "trash_message"});
    e.proofs = {field("create_draft", "/id"), field("send_message", "/id")};
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::high;
    return e;
}

Entry teams() {
    Entry e;
    e.id = "teams";
    e.name = "Microsoft Teams";
    e.description = "Read channels and chats, post messages and replies.";
    e.spoken_names = {"teams", "microsoft teams"};
    e.config_fields = {
        {"default_team", "Default team", "Used when you don't name one.", "Engineering", false},
        {"default_channel", "Default channel", "Used when you don't name one.", "General", false},
    };
    add_tools(e.tool_risk, Risk::read, {"list_teams", "list_channels", "get_messages", "search_messages"});
    add_tools(e.tool_risk, Risk::medium, {"send_message", "reply_to_message"});
    e.proofs = {field("send_message", "/id"), field("reply_to_message", "/id")};
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::medium;
    return e;
}

Entry snowflake() {
    Entry e;
    e.id = "snowflake";
    e.name = "Snowflake";
    e.description = "Run read-only queries against a Snowflake warehouse.";
    e.spoken_names = {"snowflake"};
    e.keywords = {"warehouse"};
    e.required_secrets = {
        {"account", "Account identifier", "Your Snowflake account, e.g. ab12345.eu-west-1."},
        {"user", "Username", "The user CorvoLin connects as."},
        {"password", "Password or PAT", "Use a role scoped to SELECT only."},
    };
    e.config_fields = {
        {"warehouse", "Warehouse", "Which compute warehouse to run against.", "ANALYTICS_WH", true},
        {"database", "Database", "Default database for unqualified queries.", "PROD", true},
        {"schema", "Schema", "Default schema.", "PUBLIC", false},
    };
    add_tools(e.tool_risk, Risk::read,
              {"run_query", "list_databases", "list_schemas", "list_tables", "describe_table"});
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::read;
    return e;
}

Entry dbt() {
    Entry e;
    e.id = "dbt";
    e.name = "dbt";
    e.description = "Read models, lineage and test results from a dbt project.";
    e.spoken_names = {"dbt"};
    e.keywords = {"lineage"};
    e.required_secrets = {generic_token()};
    e.config_fields = {
        {"account_id", "Account ID", "From your dbt Cloud URL.", "12345", true},
        {"project_id", "Project ID", "Which project to read.", "67890", true},
    };
    add_tools(e.tool_risk, Risk::read, {"list_models", "get_model", "get_lineage", "list_tests", "get_job_run"});
    add_tools(e.tool_risk, Risk::medium, {"trigger_job_run"});
    e.proofs = {field("trigger_job_run", "/id")};
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::medium;
    return e;
}

Entry elasticsearch() {
    Entry e;
    e.transport =
        stdio({"-y", "@elastic/mcp-server-elasticsearch@0.3.1"}, {{"ES_URL", "url"}, {"ES_API_KEY", "token"}});
    e.id = "elasticsearch";
    e.name = "Elasticsearch";
    e.description = "Search indices and read documents.";
    e.spoken_names = {"elasticsearch", "elastic"};
    e.keywords = {"index"};
    e.required_secrets = {
        {"url", "Cluster URL", "Your Elasticsearch endpoint."},
        {"token", "API key", "An API key with read access to the indices you want."},
    };
    e.config_fields = {{"default_index", "Default index", "Searched when you don't name one.", "logs-*", false}};
    add_tools(e.tool_risk, Risk::read, {"list_indices", "get_mappings", "search", "esql", "get_shards"});
    e.availability = Availability::documented;
    e.max_risk = Risk::read;
    return e;
}

Entry figma() {
    Entry e;
    e.transport = http("http://127.0.0.1:3845/sse");
    e.id = "figma";
    e.name = "Figma";
    e.description = "Read frames, components and design tokens from a file.";
    e.spoken_names = {"figma"};
    e.keywords = {"frame", "mockup"};
    e.config_fields = {{"default_file", "Default file key", "From a Figma file URL. Used when you don't name a file.",
                        "abc123XYZ", false}};
    add_tools(e.tool_risk, Risk::read, {"get_code", "get_variable_defs", "get_screenshot", "get_metadata"});
    e.availability = Availability::documented;
    e.max_risk = Risk::read;
    return e;
}

Entry miro() {
    Entry e;
    e.id = "miro";
    e.name = "Miro";
    e.description = "Read boards and add sticky notes and shapes.";
    e.spoken_names = {"miro", "figjam"};
    e.keywords = {"sticky", "whiteboard"};
    e.required_secrets = {generic_token()};
    e.config_fields = {{"default_board", "Default board", "Used when you don't name one.", "", false}};
    add_tools(e.tool_risk, Risk::read, {"list_boards", "get_board", "get_items"});
    add_tools(e.tool_risk, Risk::low, {"create_sticky_note", "create_shape", "update_item"});
    e.proofs = {field("create_sticky_note", "/id"), field("create_shape", "/id")};
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::medium;
    return e;
}

Entry apollo() {
    Entry e;
    e.id = "apollo";
    e.name = "Apollo";
    e.description = "Look up people and companies for enrichment.";
    e.spoken_names = {"apollo"};
    e.keywords = {"prospect"};
    e.required_secrets = {generic_token()};
    add_tools(e.tool_risk, Risk::read,
              {"people_search", "organization_search", "people_enrichment", "organization_enrichment"});
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::read;
    return e;
}

Entry clay() {
    Entry e;
    e.id = "clay";
    e.name = "Clay";
    e.description = "Read and append rows in Clay enrichment tables.";
    e.spoken_names = {"clay"};
    e.required_secrets = {generic_token()};
    e.config_fields = {{"default_table", "Default table", "Where rows are added when you don't say.", "", false}};
    add_tools(e.tool_risk, Risk::read, {"list_tables", "get_table"});
    add_tools(e.tool_risk, Risk::medium, {"add_row"});
    e.proofs = {field("add_row", "/id")};
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::medium;
    return e;
}

Entry google_analytics() {
    Entry e;
    e.id = "google_analytics";
    e.name = "Google Analytics";
    e.description = "Read traffic, conversion and audience reports.";
    e.spoken_names = {"google analytics", "ga4"};
    e.keywords = {"traffic", "sessions", "conversions"};
    e.config_fields = {{"property_id", "GA4 property ID", "The numeric property this reads.", "123456789", true}};
    add_tools(e.tool_risk, Risk::read, {"run_report", "run_realtime_report", "get_metadata"});
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::read;
    return e;
}

Entry mailchimp() {
    Entry e;
    e.id = "mailchimp";
    e.name = "Mailchimp";
    e.description = "Read audiences and campaign reports. Sending is not offered.";
    e.spoken_names = {"mailchimp"};
    e.keywords = {"campaign", "newsletter"};
    e.required_secrets = {generic_token()};
    e.config_fields = {{"server_prefix", "Server prefix", "From your API key's suffix, e.g. us14.", "us14", true}};
    add_tools(e.tool_risk, Risk::read, {"list_audiences", "get_audience", "list_campaigns", "get_campaign_report"});
    e.availability = Availability::needs_endpoint;
    e.max_risk = Risk::read;
    return e;
}

Entry stripe() {
    Entry e;
    e.transport = stdio({"-y", "@stripe/mcp@0.3.3", "--tools=all"}, {{"STRIPE_SECRET_KEY", "token"}});
    e.id = "stripe";
    e.name = "Stripe";
    e.description = "Read customers, charges, subscriptions and payouts. No money moves.";
    e.spoken_names = {"stripe"};
    e.keywords = {"charge", "payout", "subscription", "refund"};
    e.required_secrets = {{"token", "Stripe restricted key",
                           "Create a RESTRICTED key with read permissions only. A full secret key would grant CorvoLin "
                           "the ability to move money, which nothing here uses."}};
    add_tools(e.tool_risk, Risk::read,
              {"list_customers", "get_customer", "list_charges", "list_subscriptions", "list_invoices", "list_payouts",
               "get_balance", "search_documentation"});
    e.availability = Availability::documented;
    e.max_risk = Risk::read;
    return e;
}

}  // namespace

std::string_view name(Availability availability) {
    switch (availability) {
        case Availability::verified: return "verified";
        case Availability::documented: return "documented";
        case Availability::needs_endpoint: return "needs_endpoint";
    }
    return "needs_endpoint";
}

std::optional<std::pair<bool, Risk>> Entry::risk_of(std::string_view tool) const {
    const std::string lower = text_util::ascii_lower(tool);
    for (const auto& t : tool_risk)
        if (t.name == lower) return std::pair{t.read_only, t.risk};
    return std::nullopt;
}

std::optional<Verification> Entry::verification_of(std::string_view tool) const {
    const std::string lower = text_util::ascii_lower(tool);
    for (const auto& p : proofs)
        if (p.tool == lower) return p.verification;
    return std::nullopt;
}

Transport stdio(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> secret_env) {
    Stdio s;
    s.command = "npx";
    s.args = std::move(args);
    for (auto& [var, field] : secret_env) s.secret_env[var] = field;
    return s;
}

Transport http(std::string url) { return Http{std::move(url), "token"}; }

std::vector<Entry> build() {
    std::vector<Entry> out;
    out.reserve(19);
    for (auto make : {github, slack, linear, atlassian, sentry, notion, obsidian, gmail, teams, snowflake, dbt,
                      elasticsearch, figma, miro, apollo, clay, google_analytics, mailchimp, stripe})
        out.push_back(make());
    return out;
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = build();
    return table;
}

const Entry* find(std::string_view id) {
    for (const auto& e : entries())
        if (e.id == id) return &e;
    return nullptr;
}

}  // namespace connectors::registry
