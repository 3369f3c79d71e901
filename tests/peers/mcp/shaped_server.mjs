// An MCP server on the SDK, over stdio, whose tools are shaped like the
// GitHub and Atlassian servers' for the hands-free agent's tests: listing
// issues, searching repositories, Jira transitions, and the writes the agent
// runs at once or holds for a spoken "confirm".
//
//   node shaped_server.mjs --kind github|atlassian [--log FILE] [--search-as-text]
//
// Every tools/call is appended to the log file as a JSON line
// {tool, arguments, _meta, t_us, answer_us}: when its request arrived on
// standard input (CLOCK_MONOTONIC microseconds) and how long the server took
// from there to its answer, the SDK's reading, checking and dispatch of the
// request included, up to the answer's write (the line is written just
// before the answer, so a caller that has the answer finds it logged);
// --search-as-text answers search_repositories with its JSON as a text block
// instead of structured content.
import { openSync, writeSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const kind = opt("--kind", "github");
const logFile = opt("--log", "");
const searchAsText = args.includes("--search-as-text");
// Opened once: a write per call then costs a single system call.
const logFd = logFile ? openSync(logFile, "a") : null;
const log = (entry) => {
  if (logFd !== null) writeSync(logFd, JSON.stringify(entry) + "\n");
};
const now = () => process.hrtime.bigint();

const object = (properties = {}, required = []) => ({ type: "object", properties, required });
const str = { type: "string" };
const num = { type: "number" };
const read = { readOnlyHint: true, destructiveHint: false };
const write = { readOnlyHint: false, destructiveHint: false };
const destructive = { readOnlyHint: false, destructiveHint: true };

const GITHUB = [
  {
    name: "list_issues",
    description: "List issues in a GitHub repository",
    inputSchema: object({ owner: str, repo: str, state: str }, ["owner", "repo"]),
    annotations: read,
  },
  {
    name: "search_repositories",
    description: "Search for GitHub repositories",
    inputSchema: object({ query: str }, ["query"]),
    annotations: read,
  },
  {
    name: "create_issue",
    description: "Create a new issue in a GitHub repository",
    inputSchema: object({ owner: str, repo: str, title: str, body: str }, ["owner", "repo", "title"]),
    annotations: write,
  },
  {
    name: "merge_pull_request",
    description: "Merge a pull request",
    inputSchema: object({ owner: str, repo: str, pullNumber: num }, ["owner", "repo", "pullNumber"]),
    annotations: destructive,
  },
];

const ATLASSIAN = [
  {
    name: "getTransitionsForJiraIssue",
    description: "Get the transitions a Jira issue can take",
    inputSchema: object({ cloudId: str, issueIdOrKey: str }, ["cloudId", "issueIdOrKey"]),
    annotations: read,
  },
  {
    name: "transitionJiraIssue",
    description: "Move a Jira issue to another status",
    inputSchema: object(
      { cloudId: str, issueIdOrKey: str, transition: object({ id: str }, ["id"]) },
      ["cloudId", "issueIdOrKey", "transition"],
    ),
    annotations: write,
  },
];

const ISSUES = [
  { number: 7, title: "Login fails on Safari", state: "open", html_url: "https://github.test/acme/widgets/issues/7" },
  { number: 9, title: "Dark mode flickers", state: "open", html_url: "https://github.test/acme/widgets/issues/9" },
];

const structured = (value) => ({
  content: [{ type: "text", text: JSON.stringify(value) }],
  structuredContent: value,
});

const answer = (name, a) => {
  switch (name) {
    case "list_issues":
      return structured({ items: ISSUES.filter((i) => !a.state || a.state === "all" || i.state === a.state) });
    case "search_repositories": {
      const word = String(a.query ?? "").split(" ")[0].toLowerCase();
      const found = { items: [{ full_name: `acme/${word}` }, { full_name: `octo/${word}-app` }] };
      return searchAsText ? { content: [{ type: "text", text: JSON.stringify(found) }] } : structured(found);
    }
    case "create_issue":
      return structured({ number: 41, html_url: "https://github.test/acme/widgets/issues/41", title: a.title });
    case "merge_pull_request":
      return structured({ merged: true, sha: "abc123", message: `Pull request #${a.pullNumber} merged` });
    case "getTransitionsForJiraIssue":
      return structured({
        transitions: [
          { id: "11", name: "In Progress" },
          { id: "21", name: "In Review" },
          { id: "31", name: "Done" },
        ],
      });
    case "transitionJiraIssue":
      return structured({ ok: true, issue: a.issueIdOrKey, transition: a.transition?.id });
    default:
      return { isError: true, content: [{ type: "text", text: `no tool ${name}` }] };
  }
};

// The SDK's stdio transport, stamping when each chunk of standard input
// arrives and logging each tool call as its answer goes out. The SDK reads a
// chunk's requests and starts their handlers before it takes the next chunk,
// so a handler's request arrived with the latest chunk.
class TimedTransport extends StdioServerTransport {
  constructor() {
    super();
    this.arrived = 0n;
    this.calls = new Map(); // request id -> the call's log entry
    const ondata = this._ondata;
    this._ondata = (chunk) => {
      this.arrived = now();
      ondata(chunk);
    };
  }

  send(message) {
    const call = message.id === undefined ? undefined : this.calls.get(message.id);
    if (call) {
      this.calls.delete(message.id);
      log({ ...call.entry, answer_us: Number((now() - call.arrived) / 1000n) });
    }
    return super.send(message);
  }
}

const transport = new TimedTransport();
const server = new Server({ name: `${kind}-shaped`, version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: kind === "atlassian" ? ATLASSIAN : GITHUB }));
server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
  const { name, arguments: a = {}, _meta } = request.params;
  const arrived = transport.arrived;
  const entry = { tool: name, arguments: a, _meta: _meta ?? null, t_us: Number(arrived / 1000n) };
  transport.calls.set(extra.requestId, { entry, arrived });
  return answer(name, a);
});
await server.connect(transport);
