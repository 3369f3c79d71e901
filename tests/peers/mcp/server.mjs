// An MCP server for the client's tests, on the SDK: over stdio, or over
// streamable HTTP on 127.0.0.1 (the port it got is the first line it prints).
//
//   node server.mjs [--http [--tls CERT KEY]] [--mode MODE] [--log FILE] [--list-delay MS]
//
// With --list-delay every tools/list answers MS milliseconds late, like a
// slow server's listing.
// With --tls the HTTP server speaks https with the given certificate.
// Modes: normal, silent-init (never answers initialize), init-401 (initialize
// fails with "401"), http-401 (every POST answered 401), http-500 (an HTML
// page with status 500), redirect (307 elsewhere), sse-cut (a tool call's stream is cut before its
// reply and resumed by GET with Last-Event-ID), sse-early (the stream ends
// without the reply), session-gone (404 after initialize), paginated,
// repeat-cursor, nameless, old-version, future-version, no-info, huge (a tool
// list above the client's bound), connector (also lists add_labels and
// get_private_notes, two writes without read-only marks, and env, which
// answers the value of the environment variable `name`; get_me, a read
// GitHub lists, answers a JSON object), silent-list (never
// answers tools/list).
// Each request's method and `_meta`, and for HTTP each request's method and
// session and version headers, is appended to the log file as a JSON line.
import { appendFileSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { randomUUID } from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  CancelledNotificationSchema,
  InitializeRequestSchema,
  ListToolsRequestSchema,
  McpError,
  ResultSchema,
} from "@modelcontextprotocol/sdk/types.js";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const http = args.includes("--http");
const mode = opt("--mode", "normal");
const logFile = opt("--log", "");
const listDelayMs = Number(opt("--list-delay", "0"));
const tls = args.indexOf("--tls");
const log = (entry) => {
  if (logFile) appendFileSync(logFile, JSON.stringify(entry) + "\n");
};

const TOOLS = [
  {
    name: "echo",
    description: "Echoes the message",
    inputSchema: { type: "object", properties: { message: { type: "string" } } },
    annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true },
  },
  { name: "add", inputSchema: { type: "object" } },
  { name: "fail", inputSchema: { type: "object" } },
  { name: "weather", inputSchema: { type: "object" }, annotations: { destructiveHint: true } },
  { name: "slow", inputSchema: { type: "object" } },
  { name: "exit", inputSchema: { type: "object" } },
  { name: "raw", inputSchema: { type: "object" } },
  { name: "stderr", inputSchema: { type: "object" } },
  { name: "ask", inputSchema: { type: "object" } },
];

if (mode === "connector") {
  TOOLS.push(
    { name: "add_labels", inputSchema: { type: "object" } },
    { name: "get_private_notes", inputSchema: { type: "object" }, annotations: { readOnlyHint: false } },
    { name: "env", inputSchema: { type: "object", properties: { name: { type: "string" } } } },
    { name: "get_me", inputSchema: { type: "object" } },
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = (t) => ({ content: [{ type: "text", text: t }] });

function makeServer(writeRaw) {
  const server = new Server({ name: "corvolin-test-server", version: "1.2.3" }, { capabilities: { tools: {} } });
  server.setRequestHandler(InitializeRequestSchema, async (req) => {
    log({ method: "initialize", params: req.params });
    if (mode === "silent-init") return new Promise(() => {});
    if (mode === "init-401") throw new McpError(-32001, "401");
    const versions = { "old-version": "2024-11-05", "future-version": "2099-01-01" };
    const result = {
      protocolVersion: versions[mode] ?? req.params.protocolVersion,
      capabilities: { tools: {} },
      serverInfo: { name: "corvolin-test-server", version: "1.2.3" },
    };
    if (mode === "no-info") delete result.serverInfo;
    return result;
  });
  server.setRequestHandler(ListToolsRequestSchema, async (req, extra) => {
    log({ method: "tools/list", cursor: req.params?.cursor ?? null });
    if (mode === "silent-list") return new Promise(() => {});
    if (listDelayMs > 0) await sleep(listDelayMs);
    if (mode === "nameless") {
      writeRaw({ jsonrpc: "2.0", id: extra.requestId, result: { tools: [{ description: "no name" }] } });
      return new Promise(() => {});
    }
    if (mode === "paginated" || mode === "repeat-cursor") {
      const page = Number(req.params?.cursor ?? "0");
      const next = mode === "repeat-cursor" ? "1" : page + 1 < 3 ? String(page + 1) : undefined;
      return { tools: TOOLS.slice(page * 3, page * 3 + 3), ...(next ? { nextCursor: next } : {}) };
    }
    return { tools: TOOLS };
  });
  server.setRequestHandler(CallToolRequestSchema, async (req, extra) => {
    const a = req.params.arguments ?? {};
    log({ method: "tools/call", name: req.params.name, meta: req.params._meta ?? null });
    switch (req.params.name) {
      case "echo":
        return text(`Echo: ${a.message}`);
      case "add":
        return text(`The sum of ${a.a} and ${a.b} is ${a.a + a.b}.`);
      case "fail":
        return { content: [{ type: "text", text: "it broke" }], isError: true };
      case "weather":
        return {
          content: [
            { type: "text", text: "sunny" },
            { type: "image", data: "aGk=", mimeType: "image/png" },
          ],
          structuredContent: { temperature: 21, sky: "sunny" },
        };
      case "slow":
        await sleep(a.ms ?? 1000);
        log({ method: "slow-done" });
        return text("done slowly");
      case "env":
        return text(process.env[a.name] ?? "(unset)");
      case "get_me":
        return text(JSON.stringify({ login: "octocat" }));
      case "add_labels":
      case "get_private_notes":
        return text("done");
      case "exit":
        setTimeout(() => process.exit(3), 50);
        return new Promise(() => {});
      case "raw":
        // Lines written as they are, then (unless told otherwise) the answer.
        for (const line of a.lines ?? []) writeRaw(line);
        if (a.big) writeRaw("x".repeat(a.big));
        if (a.reply) writeRaw({ jsonrpc: "2.0", id: extra.requestId, ...a.reply });
        if (a.reply || a.silent) return new Promise(() => {});
        return text("after the noise");
      case "stderr": {
        const line = "x".repeat(a.width ?? 999) + "\n";
        const total = a.bytes ?? 10 * 1024 * 1024;
        for (let n = 0; n < total; n += line.length) process.stderr.write(line);
        return text("wrote stderr");
      }
      case "ask": {
        // Requests of the server to the client, while the call is open.
        const answers = [];
        for (const method of ["ping", "roots/list", "sampling/createMessage", "elicitation/create"]) {
          try {
            await extra.sendRequest({ method, params: {} }, ResultSchema);
            answers.push(`${method} answered`);
          } catch (e) {
            answers.push(`${method} refused ${e.code}`);
          }
        }
        return text(answers.join("; "));
      }
      default:
        throw new McpError(-32602, `Unknown tool: ${req.params.name}`);
    }
  });
  server.setNotificationHandler(CancelledNotificationSchema, async (n) =>
    log({ method: "notifications/cancelled", params: n.params }),
  );
  return server;
}

if (!http) {
  const writeRaw = (m) => process.stdout.write((typeof m === "string" ? m : JSON.stringify(m)) + "\n");
  const server = makeServer(writeRaw);
  await server.connect(new StdioServerTransport());
} else {
  const sessions = new Map();
  const sseCut = new Map(); // session id -> the request waiting for its resumed stream
  const readBody = (req) =>
    new Promise((resolve) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => resolve(body ? JSON.parse(body) : undefined));
    });
  const serve = (handler) =>
    tls < 0
      ? createServer(handler)
      : createTlsServer({ cert: readFileSync(args[tls + 1]), key: readFileSync(args[tls + 2]) }, handler);
  const listener = serve(async (req, res) => {
    const sid = req.headers["mcp-session-id"];
    log({
      http: req.method,
      session: sid ?? null,
      version: req.headers["mcp-protocol-version"] ?? null,
      auth: req.headers["authorization"] ?? null,
      lastEventId: req.headers["last-event-id"] ?? null,
    });
    if (mode === "http-401") {
      res.writeHead(401, { "content-type": "application/json", "www-authenticate": "Bearer" });
      return res.end('{"error":"invalid_token"}');
    }
    if (mode === "redirect") {
      res.writeHead(307, { location: "http://127.0.0.1:9/mcp" });
      return res.end();
    }
    if (mode === "http-500") {
      res.writeHead(500, { "content-type": "text/html" });
      return res.end("<html><body><h1>Internal Server Error</h1></body></html>");
    }
    const body = req.method === "POST" ? await readBody(req) : undefined;
    if (sid && mode === "session-gone" && body?.method === "tools/list") {
      res.writeHead(404, { "content-type": "application/json" });
      return res.end('{"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null}');
    }
    if (sid && mode === "huge" && body?.method === "tools/list") {
      res.writeHead(200, { "content-type": "application/json" });
      const pad = "x".repeat(17 * 1024 * 1024);
      return res.end(`{"jsonrpc":"2.0","id":${body.id},"result":{"tools":[],"pad":"${pad}"}}`);
    }
    if (sid && (mode === "sse-cut" || mode === "sse-early") && body?.method === "tools/call") {
      res.writeHead(200, { "content-type": "text/event-stream", "mcp-session-id": sid });
      const note = { jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "working" } };
      // Numbered only when the stream can be taken up again.
      res.write(`${mode === "sse-cut" ? "id: e1\nretry: 50\n" : ""}data: ${JSON.stringify(note)}\n\n`);
      if (mode === "sse-cut") sseCut.set(sid, body.id);
      return res.end();
    }
    if (sid && mode === "sse-cut" && req.method === "GET" && sseCut.has(sid)) {
      const id = sseCut.get(sid);
      sseCut.delete(sid);
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.write(`id: e2\ndata: ${JSON.stringify({ jsonrpc: "2.0", id, result: text("resumed") })}\n\n`);
      return res.end();
    }
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      if (sid) {
        res.writeHead(404);
        return res.end();
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => sessions.set(id, transport),
        onsessionclosed: (id) => sessions.delete(id),
      });
      await makeServer(() => {}).connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  // Kept connections are closed soon, so that the client meets stale ones.
  listener.keepAliveTimeout = 300;
  listener.listen(0, "127.0.0.1", () => {
    process.stdout.write(`${listener.address().port}\n`);
  });
}
