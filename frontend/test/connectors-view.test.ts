// The connectors view in a real browser engine at the main window's size, with
// a fake program behind the bridge and the page's clock driven by hand.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type Reply, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const SETTINGS = (on: boolean) => ({ general: { theme: "light" }, voice: { connectors: on, engine: "x" } });

const GITHUB = {
  id: "github",
  name: "GitHub",
  description: "Issues <b>and</b> pull requests.",
  configured: false,
  availability: "verified",
  scopes: ["repo", "read:org"],
  max_risk: "high",
  config_fields: [{ field: "owner", label: "Username", placeholder: "octocat", hint: "Your login", recommended: true }],
  config: {},
  required_secrets: [{ field: "token", label: "Personal access token", hint: "ghp_…" }],
};

async function openConnectors(replies: Record<string, Reply>, initScript?: string): Promise<ViewPage> {
  const v = await h.open({
    label: "main",
    viewport: { width: 1120, height: 760 },
    initScript,
    replies: {
      onboarding_state: { value: { needed: false, signed_in: true } },
      get_auth: { value: { user: USER } },
      get_history: { value: [] },
      meeting_current: { value: null },
      notes_is_docked: { error: "not found" },
      "plugin:updater|check": { value: null },
      ...replies,
    },
  });
  await v.page.waitForSelector('[data-nav="connectors"]');
  await v.page.click('[data-nav="connectors"]');
  await v.page.waitForSelector('[data-part="connectors"] .conn-heading');
  await v.settle();
  return v;
}

/** Page script: `connector_oauth_availability` answers per connector id (still logged). */
const availabilityById = (m: Record<string, unknown>) => `(() => {
  const b = window.__CORVOLIN_IPC__, invoke = b.invoke, m = ${JSON.stringify(m)};
  b.invoke = (cmd, args) => {
    const r = invoke(cmd, args);
    return cmd === "connector_oauth_availability" && args && args.id in m ? Promise.resolve(m[args.id]) : r;
  };
})();`;

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const connectorCalls = async (v: ViewPage) =>
  (await v.calls()).map((c) => c.cmd).filter((c) => c.startsWith("connector_") || c.endsWith("_settings"));

test("off: only the settings and the list are read; turning on sends the settings with only voice.connectors changed", async () => {
  const v = await openConnectors({
    get_settings: { value: SETTINGS(false) },
    connector_list: { value: [GITHUB] },
  });
  assert.deepEqual([...new Set(await connectorCalls(v))].sort(), ["connector_list", "get_settings"]);
  const off = await v.page.textContent('[data-part="conn-off"]');
  assert.ok(off!.includes("Let CorvoLin do things, not just type them."));
  assert.equal(await v.page.textContent('[data-part="conn-off"] em'), "do");
  // What runs without asking is said as the agent does it: only what can't be undone waits.
  assert.ok(off!.includes("anything that can’t be brought back waits until you say “confirm”."));
  await v.clearCalls();
  await v.page.click("text=Turn on connectors");
  await v.page.waitForSelector('[data-connector="github"]');
  await v.settle();
  const sent = (await v.calls("set_settings")).map((c) => c.args.settings);
  assert.deepEqual(sent, [SETTINGS(true)]);
  assert.deepEqual(await v.page.getAttribute(".conn-switch", "title"), "Turn the connector layer off");
  await done(v);
});

test("cards: state, status, tone, reason and buttons", async () => {
  const list = [
    { ...GITHUB, id: "unav", name: "Unav", unavailable: "Blocked by your organisation." },
    { ...GITHUB, id: "soon", name: "Soon", availability: "preview" },
    { ...GITHUB, id: "ready", name: "Ready", configured: true, config: { owner: "me" } },
    { ...GITHUB, id: "auth", name: "Auth", configured: true },
    { ...GITHUB, id: "down", name: "Down", configured: true, config: { owner: "me" } },
    { ...GITHUB, id: "off", name: "Off", configured: true, config: { owner: "me" } },
    { ...GITHUB, id: "slow", name: "Slow", configured: true, config: { owner: "me" } },
    { ...GITHUB, id: "fresh", name: "Fresh" },
    { ...GITHUB, id: "nokey", name: "Nokey" },
  ];
  const v = await openConnectors(
    {
      get_settings: { value: SETTINGS(true) },
      connector_list: { value: list },
      connector_oauth_availability: { value: { available: true, flow: "pkce", reason: "" } },
      connector_health: { hold: true },
    },
    availabilityById({
      soon: { available: false, flow: "none" },
      nokey: { available: false, flow: "pkce", reason: "No client id on this build." },
    }),
  );
  // Health answers in list order of the configured ones.
  const health: Array<[string, Reply]> = [
    ["ready", { value: { state: "ready", tools: 12 } }],
    ["auth", { value: { state: "needs_auth", reason: "Token revoked." } }],
    ["down", { value: { state: "unreachable", reason: "Timed out." } }],
    ["off", { error: "keyring locked" }],
  ];
  for (const [, r] of health) await v.release("connector_health", r as { value: unknown });
  const card = (id: string) => `[data-connector="${id}"]`;
  const status = async (id: string) => [
    await v.page.textContent(`${card(id)} [data-part="status"]`),
    await v.page.getAttribute(`${card(id)} [data-part="status"]`, "data-tone"),
  ];
  const buttons = (id: string) => v.page.locator(`${card(id)} .conn-buttons button`).evaluateAll((b) =>
    b.map((x) => x.textContent + ((x as HTMLButtonElement).disabled ? " (disabled)" : "") + (x.classList.contains("primary") ? " *" : "")),
  );
  assert.deepEqual(await status("unav"), ["Unavailable", "warn"]);
  assert.deepEqual(await status("ready"), ["Connected · 12 tools", "ok"]);
  assert.deepEqual(await status("auth"), ["Needs reconnecting", "warn"]);
  assert.deepEqual(await status("down"), ["Can't reach it", "warn"]);
  assert.deepEqual(await status("off"), ["Turned off", "neutral"]);
  assert.deepEqual(await status("slow"), ["Checking…", "neutral"]);
  for (const [id, reason] of [
    ["auth", "Token revoked."],
    ["down", "Timed out."],
    ["off", "keyring locked"],
    ["unav", "Blocked by your organisation."],
    ["ready", null],
    ["slow", null],
  ] as const)
    assert.equal(await v.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, `${card(id)} [data-part="reason"]`), reason, id);
  assert.deepEqual(await buttons("unav"), []);
  assert.deepEqual(await buttons("ready"), ["Configure", "What it can do", "Re-check", "Disconnect"]);
  assert.deepEqual(await buttons("auth"), ["Configure *", "What it can do", "Re-check", "Disconnect"]);
  assert.equal(
    await v.page.textContent(`${card("auth")} [data-part="recommended-hint"]`),
    "Add your Auth username so hands-free can find your repositories — searching by name alone misses private ones.",
  );
  assert.deepEqual(await buttons("fresh"), ["Connect Fresh *"]);
  // The description's markup is shown as text.
  assert.equal(await v.page.textContent(`${card("fresh")} .conn-desc`), "Issues <b>and</b> pull requests.");
  assert.equal(await v.page.locator(`${card("fresh")} .conn-desc b`).count(), 0);

  assert.equal(await v.page.textContent(`${card("soon")} .conn-badge`), "Coming soon");
  assert.deepEqual(await status("soon"), ["Coming soon", "neutral"]);
  assert.deepEqual(await buttons("soon"), []);
  assert.deepEqual(await buttons("nokey"), ["Connect Nokey — not set up yet (disabled) *"]);
  assert.equal(await v.page.textContent(`${card("nokey")} [data-part="signin-reason"]`), "No client id on this build.");
  await done(v);
});

test("connect: filled secrets only, needs_auth keeps the dialog, ready closes with the count; the store note; no secret kept or logged", async () => {
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: [GITHUB] },
    connector_oauth_availability: { value: { available: false, flow: "none", reason: "No <i>browser</i> sign-in." } },
    connector_credential_store: { value: { backend: "file", reason: "no Secret Service" } },
    connector_connect: { value: { state: "needs_auth", reason: "Bad credentials." } },
  });
  const logged: string[] = [];
  v.page.on("console", (m) => logged.push(m.text()));
  await v.page.click("text=Connect GitHub");
  await v.page.waitForSelector('[data-part="connect-dialog"]');
  await v.settle();
  const connect = v.page.locator('[data-part="connect-dialog"] .dialog-buttons button.primary');
  assert.equal(await v.page.textContent(".conn-warning"), "No <i>browser</i> sign-in.");
  assert.equal(await v.page.locator('[data-part="connect-dialog"] button:has-text("Sign in with")').count(), 0);
  assert.equal(await connect.isDisabled(), true);
  const input = v.page.locator('input[name="secret-token"]');
  assert.deepEqual(
    [await input.getAttribute("type"), await input.getAttribute("autocomplete"), await input.getAttribute("spellcheck")],
    ["password", "off", "false"],
  );
  await input.fill("   ");
  assert.equal(await connect.isDisabled(), true);
  await input.fill("ghp_topsecret");
  assert.equal(await connect.isDisabled(), false);
  assert.equal(
    await v.page.textContent('[data-part="store-note"]'),
    "Not stored in the Keychain on this build. macOS refused it (no Secret Service), so CorvoLin is falling back to a file only your user account can read. That's expected for an unsigned development build; a signed, installed copy uses the Keychain. Either way the token never leaves this Mac.",
  );
  await connect.click();
  await v.settle();
  assert.equal(await v.page.textContent('[data-part="connect-error"]'), "GitHub rejected those credentials. Bad credentials.");
  assert.deepEqual((await v.calls("connector_connect")).map((c) => c.args), [{ id: "github", secrets: { token: "ghp_topsecret" } }]);
  await v.reply("connector_connect", { value: { state: "ready", tools: 5 } });
  await v.reply("connector_list", { value: [{ ...GITHUB, configured: true, config: { owner: "me" } }] });
  await v.reply("connector_health", { value: { state: "ready", tools: 5 } });
  await connect.click();
  await v.page.waitForSelector('[data-part="conn-notice"]');
  await v.settle();
  assert.equal(await v.page.locator('[data-part="connect-dialog"]').count(), 0);
  assert.equal(await v.page.textContent('[data-part="conn-notice"] span'), "GitHub connected — 5 tools available.");
  assert.equal(await v.page.textContent('[data-connector="github"] [data-part="status"]'), "Connected · 5 tools");
  const storage = await v.page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.ok(!storage.includes("ghp_topsecret"));
  assert.ok(!logged.some((l) => l.includes("ghp_topsecret")));
  await done(v);
});

test("connect waits until every secret is filled, then sends each field's text", async () => {
  const two = {
    ...GITHUB,
    id: "snowflake",
    name: "Snowflake",
    required_secrets: [
      { field: "account", label: "Account identifier", hint: "" },
      { field: "token", label: "Token", hint: "" },
    ],
  };
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: [two] },
    connector_oauth_availability: { value: { available: false, flow: "none" } },
    connector_credential_store: { value: { backend: "keychain" } },
    connector_connect: { value: { state: "unreachable", reason: "No route." } },
  });
  await v.page.click("text=Connect Snowflake");
  await v.page.waitForSelector('[data-part="connect-dialog"]');
  const connect = v.page.locator('[data-part="connect-dialog"] .dialog-buttons button.primary');
  for (const [account, token, disabled] of [
    ["", "", true],
    ["ab12345", "", true],
    ["", "t0k", true],
    ["ab12345", " ", true],
    ["ab12345", "t0k", false],
  ] as const) {
    await v.page.fill('input[name="secret-account"]', account);
    await v.page.fill('input[name="secret-token"]', token);
    assert.equal(await connect.isDisabled(), disabled, `${account}/${token}`);
  }
  await connect.click();
  await v.settle();
  assert.deepEqual((await v.calls("connector_connect")).map((c) => c.args), [
    { id: "snowflake", secrets: { account: "ab12345", token: "t0k" } },
  ]);
  assert.equal(await v.page.textContent('[data-part="connect-error"]'), "Couldn't reach Snowflake. No route.");
  await done(v);
});

test("sign-in: busy label, waiting face, then connector:oauth closes, tells, reloads and re-checks", async () => {
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: [GITHUB] },
    connector_oauth_availability: { value: { available: true, flow: "pkce" } },
    connector_credential_store: { value: { backend: "keychain" } },
    connector_oauth_start: { hold: true },
  });
  await v.page.click("text=Connect GitHub");
  await v.page.waitForSelector("text=Sign in with GitHub");
  assert.equal(
    await v.page.textContent('[data-part="store-note"]'),
    "A token you paste is stored in your macOS Keychain — never in a file, never sent to CorvoLin's servers. We check it works before saying you're connected.",
  );
  await v.page.click("text=Sign in with GitHub");
  await v.settle();
  assert.ok(await v.page.isVisible("text=Opening your browser…"));
  await v.release("connector_oauth_start", { value: null });
  assert.equal(await v.page.textContent('[data-part="waiting"]'), "Finish signing in to GitHub in your browser.");
  await v.clearCalls();
  await v.reply("connector_list", { value: [{ ...GITHUB, configured: true, config: { owner: "me" } }] });
  await v.reply("connector_health", { value: { state: "ready", tools: 3 } });
  await v.emit("connector:oauth", { connector: "github", ok: true, message: "" });
  await v.settle();
  assert.equal(await v.page.locator('[data-part="connect-dialog"]').count(), 0);
  assert.equal(await v.page.textContent('[data-part="conn-notice"] span'), "github connected.");
  const cmds = await connectorCalls(v);
  assert.ok(cmds.includes("connector_list") && cmds.includes("connector_health"), cmds.join());
  await done(v);
});

test("the admin block copies the exact message and reads Copied for 2 s; the docs open outside", async () => {
  const admin = { summary: "Needs approval.", value_label: "App ID", value: "app-123", location: "Admin → Apps", docs: "https://docs.example.test/a" };
  const v = await openConnectors(
    {
      get_settings: { value: SETTINGS(true) },
      connector_list: { value: [{ ...GITHUB, id: "atlassian", name: "Atlassian", admin_setup: admin }] },
      connector_oauth_availability: { value: { available: true, flow: "pkce" } },
    },
    `window.__copied = []; Object.defineProperty(navigator, "clipboard", { value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });`,
  );
  await v.page.click("text=Connect Atlassian");
  await v.page.waitForSelector('[data-part="admin"]');
  await v.page.click('[data-part="copy-message"]');
  await v.settle();
  assert.equal(await v.page.textContent('[data-part="copy-message"]'), "Copied");
  await v.tick(1999);
  assert.equal(await v.page.textContent('[data-part="copy-message"]'), "Copied");
  await v.tick(1);
  assert.equal(await v.page.textContent('[data-part="copy-message"]'), "Copy a message for your admin");
  const copied = await v.page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);
  assert.deepEqual(copied, [
    "Hi — I'd like to use CorvoLin with our Atlassian.\n\nIt needs a one-time approval from an admin. Go to:\n\n    Admin → Apps\n\nApp ID:\n\n    app-123\n\nThat covers everyone in the organisation, so it only has to be done once. Docs: https://docs.example.test/a",
  ]);
  await v.page.click("text=Atlassian's docs");
  await v.settle();
  assert.deepEqual((await v.calls("open_external")).map((c) => c.args), [{ url: "https://docs.example.test/a" }]);
  await done(v);
});

test("tools: groups high → read with counts, badges and tooltips, search above six, descriptions as text", async () => {
  const tools = [
    { name: "list_issues", description: "List <img src=x onerror=alert(1)> issues", risk: "read", is_read_only: true, idempotent: true },
    { name: "get_pr", description: "Read a PR", risk: "read", is_read_only: true },
    { name: "add_label", description: "Label", risk: "low", idempotent: true },
    { name: "comment", description: "Comment", risk: "medium", verification: { kind: "response_field", pointer: "/id" } },
    { name: "merge_pr", description: "Merge", risk: "high", verification: { kind: "read_back", tool: "get_pr" } },
    { name: "close_issue", description: "Close", risk: "low" },
    { name: "search", description: "Search code", risk: "read", is_read_only: true },
  ];
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: [{ ...GITHUB, configured: true }] },
    connector_oauth_availability: { value: { available: true, flow: "pkce" } },
    connector_health: { value: { state: "ready", tools: 7 } },
    connector_tools: { value: tools },
  });
  await v.page.click("text=What it can do");
  await v.page.waitForSelector('[data-part="tools-dialog"] .conn-group');
  // Nothing is retried, whatever a server declares: the note says so.
  assert.equal(
    await v.page.textContent('[data-part="tools-dialog"] .conn-note'),
    "Every tool CorvoLin can call, and what each one risks. Risk comes from CorvoLin's own classification of the tool — never from a language model, and a server cannot talk it down. Nothing is retried automatically, even when the server declares it safe to repeat.",
  );
  const groups = () =>
    v.page.locator(".conn-group").evaluateAll((gs) =>
      gs.map((g) => [g.getAttribute("data-risk"), g.querySelector(".conn-count")!.textContent, [...g.querySelectorAll(".conn-tool")].map((t) => t.getAttribute("data-tool"))]),
    );
  assert.deepEqual(await groups(), [
    ["high", "1", ["merge_pr"]],
    ["medium", "1", ["comment"]],
    ["low", "2", ["add_label", "close_issue"]],
    ["read", "3", ["list_issues", "get_pr", "search"]],
  ]);
  const chips = (tool: string) =>
    v.page.locator(`[data-tool="${tool}"] .conn-chip`).evaluateAll((cs) => cs.map((c) => [c.textContent, c.getAttribute("title")]));
  assert.deepEqual(await chips("list_issues"), [["read-only", null]]);
  assert.deepEqual(await chips("comment"), [["verifiable", "Proof read from /id in the response"]]);
  assert.deepEqual(await chips("merge_pr"), [["verifiable", "Confirmed by calling get_pr afterwards"]]);
  assert.deepEqual(await chips("add_label"), [["safe to retry", "The server declares this safe to repeat, though CorvoLin never repeats it on its own."]]);
  assert.equal(await v.page.locator('[data-tool="list_issues"] img').count(), 0);
  assert.equal(await v.page.textContent('[data-tool="list_issues"] .conn-tool-desc'), "List <img src=x onerror=alert(1)> issues");
  await v.page.fill('input[placeholder="Search tools…"]', "PR");
  await v.settle();
  assert.deepEqual(await groups(), [["high", "1", ["merge_pr"]], ["read", "1", ["get_pr"]]]);
  await done(v);
});

test("configure sends field → text; disconnect asks, then tells", async () => {
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: [{ ...GITHUB, configured: true }] },
    connector_oauth_availability: { value: { available: true, flow: "pkce" } },
    connector_health: { value: { state: "ready", tools: 7 } },
  });
  await v.page.click("text=Configure");
  await v.page.fill('input[name="config-owner"]', "octocat");
  await v.page.click('[data-part="configure-dialog"] >> text=Save');
  await v.settle();
  assert.deepEqual((await v.calls("connector_set_config")).map((c) => c.args), [{ id: "github", values: { owner: "octocat" } }]);
  assert.equal(await v.page.textContent('[data-part="conn-notice"] span'), "GitHub settings saved.");
  await v.page.click('[data-connector="github"] >> text=Disconnect');
  const dlg = await v.page.textContent('[data-part="disconnect-dialog"]');
  assert.ok(dlg!.includes("Disconnect GitHub?"));
  assert.ok(dlg!.includes("CorvoLin removes its stored credentials — from this Mac and from your CorvoLin account — and closes the connection."));
  assert.ok(dlg!.includes("Nothing is revoked on GitHub’s side. To kill the access everywhere, remove CorvoLin in your GitHub settings too."));
  await v.reply("connector_list", { value: [GITHUB] });
  await v.page.click('[data-part="disconnect-dialog"] .button.primary');
  await v.settle();
  assert.deepEqual((await v.calls("connector_disconnect")).map((c) => c.args), [{ id: "github" }]);
  assert.equal(await v.page.textContent('[data-part="conn-notice"] span'), "GitHub disconnected.");
  assert.equal(await v.page.textContent('[data-connector="github"] [data-part="status"]'), "Not connected");
  await done(v);
});

test("a health answer that arrives after leaving the view is dropped", async () => {
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: [{ ...GITHUB, configured: true }] },
    connector_health: { hold: true },
  });
  await v.page.click('[data-nav="home"]');
  await v.settle();
  await v.release("connector_health", { value: { state: "ready", tools: 1 } });
  assert.deepEqual(v.problems, []);
  await done(v);
});

test("each known connector has its own mark, the four tiles their letters, any other id the plug", async () => {
  const ids = ["github", "sentry", "slack", "gmail", "teams", "snowflake", "dbt", "elasticsearch", "figma", "miro", "stripe",
    "linear", "atlassian", "notion", "obsidian", "apollo", "clay", "google_analytics", "mailchimp", "acme"];
  const v = await openConnectors({
    get_settings: { value: SETTINGS(true) },
    connector_list: { value: ids.map((id) => ({ ...GITHUB, id, name: id })) },
  });
  const marks = await v.page.locator(".conn-card .conn-mark").evaluateAll((ms) =>
    ms.map((m) => [m.getAttribute("data-mark"), m.classList.contains("conn-tile") ? m.textContent : ""]),
  );
  const tiles: Record<string, string> = { dbt: "dbt", apollo: "A", clay: "C", mailchimp: "M" };
  assert.deepEqual(marks, ids.map((id) => [id === "acme" ? "plug" : id, tiles[id] ?? ""]));
  await done(v);
});
