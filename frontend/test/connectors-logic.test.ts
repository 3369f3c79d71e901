// The connectors view without a page: card states and their texts, tones and
// buttons, risk names, the admin message, tool grouping, badges and search,
// and the controller's loading, layer switch, checks, dialogs and late answers.

import { test } from "node:test";
import assert from "node:assert/strict";
import { ManualClock } from "../src/clock.ts";
import type { Call } from "../src/bridge/commands.ts";
import { createSharedStores } from "../src/shared.ts";
import {
  adminMessage,
  cardButtons,
  cardState,
  groupTools,
  readConnector,
  readTools,
  searchTools,
  statusOf,
  toolBadges,
  type Health,
  type OAuthAvailability,
} from "../src/views/main/connectors/rules.ts";
import { ConnectorsController, COPIED_MS } from "../src/views/main/connectors/model.ts";
import { flush } from "./fake-bridge.ts";

const github = {
  id: "github",
  name: "GitHub",
  description: "Issues and pull requests.",
  configured: true,
  availability: "verified",
  scopes: ["repo"],
  max_risk: "high",
  config_fields: [{ field: "owner", label: "Username", placeholder: "octocat", hint: "", recommended: true }],
  config: {},
  required_secrets: [{ field: "token", label: "Personal access token", hint: "ghp_…" }],
};

test("a card's shown state, status, tone and buttons", () => {
  const signIn: OAuthAvailability = { available: true, flow: "pkce", reason: "" };
  const notSetUp: OAuthAvailability = { available: false, flow: "pkce", reason: "No client id on this build." };
  const none: OAuthAvailability = { available: false, flow: "none", reason: "" };
  const ready: Health = { state: "ready", tools: 12, reason: "" };
  type Row = [string, object, OAuthAvailability | undefined, Health | undefined, string, string, string[]];
  const rows: Row[] = [
    ["unavailable wins", { unavailable: "Blocked by policy." }, signIn, ready, "Unavailable", "warn", ["disconnect"]],
    ["unavailable, not set up", { unavailable: "x", configured: false }, signIn, undefined, "Unavailable", "warn", []],
    ["coming soon", { availability: "beta", configured: false }, none, undefined, "Coming soon", "neutral", []],
    ["coming soon, configured", { availability: "beta" }, undefined, ready, "Coming soon", "neutral", ["disconnect"]],
    ["ready", {}, signIn, ready, "Connected · 12 tools", "ok", ["configure*", "tools", "recheck", "disconnect"]],
    ["needs_auth", { config: { owner: "me" } }, none, { state: "needs_auth", tools: 0, reason: "401" }, "Needs reconnecting", "warn", ["configure", "tools", "recheck", "disconnect"]],
    ["unreachable", { config_fields: [] }, none, { state: "unreachable", tools: 0, reason: "timeout" }, "Can't reach it", "warn", ["tools", "recheck", "disconnect"]],
    ["disabled", {}, none, { state: "disabled", tools: 0, reason: "boom" }, "Turned off", "neutral", ["configure*", "tools", "recheck", "disconnect"]],
    ["no health yet", {}, none, undefined, "Checking…", "neutral", ["configure*", "tools", "recheck", "disconnect"]],
    ["not connected", { configured: false }, signIn, undefined, "Not connected", "neutral", ["Connect GitHub"]],
    ["not set up yet", { configured: false }, notSetUp, undefined, "Not connected", "neutral", ["Connect GitHub — not set up yet (disabled)"]],
  ];
  for (const [what, over, avail, health, status, tone, buttons] of rows) {
    const c = readConnector({ ...github, ...over })!;
    const s = cardState(c, avail, health);
    assert.deepEqual(statusOf(s.shown, false), { text: status, tone }, what);
    const got = cardButtons(c, s).map((b) =>
      b.kind === "connect" ? b.label + (b.disabled ? " (disabled)" : "") : b.kind === "configure" && b.highlighted ? "configure*" : b.kind,
    );
    assert.deepEqual(got, buttons, what);
  }
  // A running check reads "Checking…" whatever is stored.
  assert.equal(statusOf({ state: "ready", tools: 3, reason: "" }, true).text, "Checking…");
  // Without browser sign-in and not verified: coming soon, whatever the availability answer.
  assert.equal(cardState(readConnector({ ...github, availability: "" })!, undefined, undefined).comingSoon, true);
  assert.equal(cardState(readConnector({ ...github, availability: "" })!, signIn, undefined).comingSoon, false);
});

test("the admin message, line by line", () => {
  const msg = adminMessage("Atlassian", {
    summary: "",
    valueLabel: "App ID",
    value: "ari:cloud:ecosystem::app/1",
    location: "admin.atlassian.com → Apps",
    docs: "https://example.test/docs",
  });
  assert.equal(
    msg,
    "Hi — I'd like to use CorvoLin with our Atlassian.\n\nIt needs a one-time approval from an admin. Go to:\n\n" +
      "    admin.atlassian.com → Apps\n\nApp ID:\n\n    ari:cloud:ecosystem::app/1\n\n" +
      "That covers everyone in the organisation, so it only has to be done once. Docs: https://example.test/docs",
  );
});

test("tools group high → read with their badges; search looks at names and descriptions", () => {
  const tools = readTools([
    { name: "list_issues", description: "List issues", risk: "read", is_read_only: true, idempotent: true },
    { name: "add_label", description: "Adds a LABEL", risk: "low", idempotent: true, verification: { kind: "response_field", pointer: "/id" } },
    { name: "merge_pr", description: "Merge", risk: "high", verification: { kind: "read_back", tool: "get_pr" } },
    { name: "get_pr", description: "", risk: "read", is_read_only: true },
    { name: "odd", description: "unknown risk reads as read", risk: "nuclear" },
  ]);
  assert.deepEqual(
    groupTools(tools).map((g) => [g.risk, g.tools.map((t) => t.name)]),
    [["high", ["merge_pr"]], ["low", ["add_label"]], ["read", ["list_issues", "get_pr", "odd"]]],
  );
  const badges = Object.fromEntries(tools.map((t) => [t.name, toolBadges(t)]));
  assert.deepEqual(badges.list_issues, [{ text: "read-only" }]);
  assert.deepEqual(badges.add_label, [
    { text: "verifiable", tip: "Proof read from /id in the response" },
    { text: "safe to retry", tip: "The server declares this safe to repeat, though CorvoLin never repeats it on its own." },
  ]);
  assert.deepEqual(badges.merge_pr, [{ text: "verifiable", tip: "Confirmed by calling get_pr afterwards" }]);
  for (const [q, names] of [
    ["label", ["add_label"]],
    ["PR", ["merge_pr", "get_pr"]],
    ["  ", ["list_issues", "add_label", "merge_pr", "get_pr", "odd"]],
    ["zzz", []],
  ] as const)
    assert.deepEqual(searchTools(tools, q).map((t) => t.name), names, q);
});

// ---- the controller

interface Fake {
  c: ConnectorsController;
  calls: Array<[string, unknown]>;
  answers: Record<string, (args: any) => unknown>;
  fire: (p: { connector: string; ok: boolean; message: string }) => void;
  copied: string[];
  clock: ManualClock;
}

function controller(answers: Record<string, (args: any) => unknown>): Fake {
  const calls: Array<[string, unknown]> = [];
  const copied: string[] = [];
  let handler: ((p: any) => void) | null = null;
  const clock = new ManualClock(0);
  const call = ((name: string, args?: unknown) => {
    calls.push([name, args]);
    const a = answers[name];
    if (!a) return Promise.reject(`unknown command ${name}`);
    try {
      return Promise.resolve(a(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }) as Call;
  const c = new ConnectorsController({
    clock,
    call,
    on: (_n, h) => {
      handler = h;
      return Promise.resolve();
    },
    stores: createSharedStores(),
    copy: (t) => {
      copied.push(t);
      return Promise.resolve();
    },
  });
  return { c, calls, answers, fire: (p) => handler!(p), copied, clock };
}

const settings = (on: boolean) => ({ general: { x: 1 }, voice: { connectors: on, model: "m" } });

test("with the layer off only the settings and the list are read; turning it on sends only voice.connectors changed", async () => {
  let stored = settings(false);
  const f = controller({
    get_settings: () => stored,
    set_settings: (a) => (stored = a.settings),
    connector_list: () => [github, { ...github, id: "slack", name: "Slack", configured: false }],
    connector_health: () => ({ state: "ready", tools: 4 }),
    connector_oauth_availability: ({ id }) => (id === "slack" ? Promise.reject("no") : { available: true, flow: "pkce" }),
  });
  f.c.start();
  await flush();
  assert.deepEqual(f.calls.map((c) => c[0]), ["get_settings", "connector_list"]);
  assert.equal(f.c.state.on, false);
  f.calls.length = 0;
  await f.c.setLayer(true);
  await flush();
  assert.deepEqual(stored, { general: { x: 1 }, voice: { connectors: true, model: "m" } });
  assert.deepEqual(f.calls.map((c) => c[0]).sort(), [
    "connector_health", "connector_list", "connector_oauth_availability", "connector_oauth_availability",
    "get_settings", "set_settings",
  ]);
  assert.deepEqual(f.c.state.health.github, { state: "ready", tools: 4, reason: "" });
  assert.deepEqual(Object.keys(f.c.state.avail), ["github"]);
  f.c.stop();
});

test("a failed check shows the connector turned off with the error; a late answer after leaving is dropped", async () => {
  let release: (v: unknown) => void = () => {};
  const f = controller({
    get_settings: () => settings(true),
    connector_list: () => [github],
    connector_health: () => Promise.reject("token expired"),
    connector_oauth_availability: () => ({ flow: "none" }),
  });
  f.c.start();
  await flush();
  assert.deepEqual(f.c.state.health.github, { state: "disabled", tools: 0, reason: "token expired" });
  assert.equal(f.c.state.checking.github, false);
  f.answers.connector_health = () => new Promise((r) => (release = r));
  void f.c.check("github");
  assert.equal(f.c.state.checking.github, true);
  f.c.stop();
  release({ state: "ready", tools: 9 });
  await flush();
  assert.equal(f.c.state.health.github!.state, "disabled");
});

test("connect: the button waits for every secret; each reply leads to its text; ready closes, reloads and re-checks", async () => {
  const replies: Array<[unknown, boolean, string]> = [
    [{ state: "needs_auth", reason: "Bad credentials." }, true, "GitHub rejected those credentials. Bad credentials."],
    [{ state: "unreachable", reason: "Timed out." }, true, "Couldn't reach GitHub. Timed out."],
    [{ state: "not_configured" }, true, "Couldn't connect GitHub."],
    ["reject:keyring locked", true, "keyring locked"],
    [{ state: "ready", tools: 7 }, false, ""],
  ];
  for (const [reply, open, error] of replies) {
    const f = controller({
      get_settings: () => settings(true),
      connector_list: () => [{ ...github, configured: false }],
      connector_health: () => ({ state: "ready", tools: 7 }),
      connector_oauth_availability: () => ({ flow: "none" }),
      connector_credential_store: () => ({ backend: "keychain" }),
      connector_connect: () =>
        typeof reply === "string" ? Promise.reject(reply.slice("reject:".length)) : reply,
    });
    f.c.start();
    await flush();
    f.c.openConnect("github");
    assert.equal(f.c.canConnect(), false);
    f.c.setSecret("token", "   ");
    assert.equal(f.c.canConnect(), false);
    f.c.setSecret("token", "ghp_secret");
    assert.equal(f.c.canConnect(), true);
    f.calls.length = 0;
    await f.c.connect();
    await flush();
    assert.deepEqual(f.calls[0], ["connector_connect", { id: "github", secrets: { token: "ghp_secret" } }]);
    const d = f.c.state.dialog;
    assert.equal(d !== null, open);
    if (d?.kind === "connect") assert.equal(d.error, error);
    else {
      assert.deepEqual(f.c.state.notice, { tone: "ok", text: "GitHub connected — 7 tools available." });
      assert.deepEqual(f.calls.map((c) => c[0]).filter((n) => n !== "connector_oauth_availability"), [
        "connector_connect", "connector_list", "connector_health",
      ]);
      // The secret went with the dialog.
      assert.ok(!JSON.stringify(f.c.state).includes("ghp_secret"));
    }
    f.c.stop();
  }
});

test("sign-in: busy, waiting, back to the token form; the oauth event closes, tells, reloads and re-checks", async () => {
  const f = controller({
    get_settings: () => settings(true),
    connector_list: () => [{ ...github, configured: false }],
    connector_health: () => ({ state: "ready", tools: 2 }),
    connector_oauth_availability: () => ({ available: true, flow: "pkce" }),
    connector_credential_store: () => ({ backend: "file", reason: "no keyring" }),
    connector_oauth_start: () => null,
  });
  f.c.start();
  await flush();
  f.c.openConnect("github");
  await flush();
  const p = f.c.signIn();
  assert.equal((f.c.state.dialog as any).signingIn, true);
  await p;
  assert.equal((f.c.state.dialog as any).waiting, true);
  f.c.useToken();
  assert.equal((f.c.state.dialog as any).waiting, false);
  f.calls.length = 0;
  for (const [payload, notice] of [
    [{ connector: "github", ok: true, message: "" }, { tone: "ok", text: "github connected." }],
    [{ connector: "github", ok: false, message: "" }, { tone: "bad", text: "Couldn't connect github." }],
    [{ connector: "github", ok: false, message: "Denied." }, { tone: "bad", text: "Denied." }],
  ] as const) {
    f.c.openConnect("github");
    f.fire(payload);
    await flush();
    assert.equal(f.c.state.dialog, null);
    assert.deepEqual(f.c.state.notice, notice);
  }
  assert.ok(f.calls.some((c) => c[0] === "connector_list"));
  assert.ok(f.calls.some((c) => c[0] === "connector_health"));
  f.c.stop();
});

test("copy buttons read Copied for 2 s; configure sends field → text; disconnect tells both outcomes", async () => {
  const atl = {
    ...github,
    id: "atlassian",
    name: "Atlassian",
    configured: false,
    admin_setup: { summary: "s", value_label: "App ID", value: "abc", location: "loc", docs: "https://d.test" },
  };
  let fail = false;
  const f = controller({
    get_settings: () => settings(true),
    connector_list: () => [atl, github],
    connector_health: () => ({ state: "ready", tools: 1 }),
    connector_oauth_availability: () => ({ flow: "none" }),
    connector_credential_store: () => ({}),
    connector_set_config: () => null,
    connector_disconnect: () => (fail ? Promise.reject("service down") : null),
  });
  f.c.start();
  await flush();
  f.c.openConnect("atlassian");
  f.c.copy("value");
  assert.equal(f.c.state.copied, "value");
  f.clock.advance(COPIED_MS - 1);
  assert.equal(f.c.state.copied, "value");
  f.clock.advance(1);
  assert.equal(f.c.state.copied, null);
  f.c.copy("message");
  assert.deepEqual(f.copied, ["abc", adminMessage("Atlassian", { summary: "s", valueLabel: "App ID", value: "abc", location: "loc", docs: "https://d.test" })]);

  f.c.openConfigure("github");
  f.c.setValue("owner", "octocat");
  f.calls.length = 0;
  await f.c.save();
  assert.deepEqual(f.calls[0], ["connector_set_config", { id: "github", values: { owner: "octocat" } }]);
  assert.deepEqual(f.c.state.notice, { tone: "ok", text: "GitHub settings saved." });

  for (const [failing, notice] of [
    [false, { tone: "ok", text: "GitHub disconnected." }],
    [true, { tone: "bad", text: "service down" }],
  ] as const) {
    fail = failing;
    f.c.askDisconnect("github");
    await f.c.disconnect();
    assert.deepEqual(f.c.state.notice, notice);
    assert.equal(f.c.state.dialog, null);
  }
  f.c.stop();
});

test("a tools answer for a dialog that has closed is dropped", async () => {
  let release: (v: unknown) => void = () => {};
  const f = controller({
    get_settings: () => settings(true),
    connector_list: () => [github],
    connector_health: () => ({ state: "ready", tools: 1 }),
    connector_oauth_availability: () => ({ flow: "none" }),
    connector_tools: () => new Promise((r) => (release = r)),
  });
  f.c.start();
  await flush();
  f.c.openTools("github");
  f.c.closeDialog();
  f.c.askDisconnect("github");
  release([{ name: "x", risk: "read" }]);
  await flush();
  assert.equal(f.c.state.dialog!.kind, "disconnect");
  f.c.stop();
});
