// The SDK's own client timing `tools/call echo` on server-everything, for
// bench/mcp_bench.cpp: node mcp_sdk_echo.mjs stdio|URL WARMUP CALLS
// prints {"median_us":..,"p99_us":..}.
import { pathToFileURL } from "node:url";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const peers = join(dirname(fileURLToPath(import.meta.url)), "..", "tests", "peers", "mcp", "node_modules");
const sdk = (p) => import(pathToFileURL(join(peers, "@modelcontextprotocol", "sdk", "dist", "esm", p)).href);
const { Client } = await sdk("client/index.js");
const [where, warmup, calls] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];

let transport;
if (where === "stdio") {
  const { StdioClientTransport } = await sdk("client/stdio.js");
  const everything = join(peers, "@modelcontextprotocol", "server-everything", "dist", "index.js");
  transport = new StdioClientTransport({ command: "node", args: [everything, "stdio"], stderr: "ignore" });
} else {
  const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");
  transport = new StreamableHTTPClientTransport(new URL(where));
}
const client = new Client({ name: "sdk-bench", version: "1.0.0" });
await client.connect(transport);
const call = () => client.callTool({ name: "echo", arguments: { message: "bench" } });
for (let i = 0; i < warmup; i++) await call();
const took = [];
for (let i = 0; i < calls; i++) {
  const start = process.hrtime.bigint();
  await call();
  took.push(Number(process.hrtime.bigint() - start) / 1000);
}
took.sort((a, b) => a - b);
const at = (q) => took[Math.min(took.length - 1, Math.floor(q * took.length))];
process.stdout.write(JSON.stringify({ median_us: at(0.5), p99_us: at(0.99) }) + "\n");
await client.close();
process.exit(0);
