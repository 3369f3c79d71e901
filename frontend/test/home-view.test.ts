// The Home section in a real browser engine at the main window's size, in a
// time zone with daylight saving, with a fake program behind the bridge and a
// paused clock: 2026-12-17 15:00 in Berlin.

process.env.TZ = "Europe/Berlin";

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type OpenOptions, type Reply, type ViewPage } from "./page-harness.ts";
import { weeksForWidth } from "../src/views/main/home/streak.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const HELP = "https://corvolin.app/help";
const NOW = new Date(2026, 11, 17, 15, 0).getTime();
const at = (m: number, d: number, hh = 12, mm = 0) => new Date(2026, m - 1, d, hh, mm).getTime();

const CLIPBOARD_STUB = `Object.defineProperty(navigator, "clipboard", {
  configurable: true,
  value: { writeText: (t) => { (window.__clip = window.__clip || []).push(t); return Promise.resolve(); } },
});`;

/** Newest first, as `get_history` lists them. */
const HISTORY = [
  { id: "a", ts: at(12, 17, 14, 30), raw: "r", polished: "Send the report to Jana", app: "Slack", profile: "work" },
  { id: "b", ts: at(12, 17, 0, 5), raw: "", polished: "", app: "Mail", profile: "email" },
  { id: "c", ts: at(12, 16, 12, 30), raw: "draft the <b>launch</b> notes", polished: "", app: "<img src=x onerror=alert(1)>", profile: "" },
  { id: "d", ts: at(12, 15, 9, 0), raw: "", polished: "one two three four five six", app: "Slack", profile: "mystery" },
];

async function openHome(opts: OpenOptions & { replies?: Record<string, Reply> } = {}): Promise<ViewPage> {
  const v = await h.open({
    label: "main",
    viewport: { width: 1120, height: 760 },
    time: NOW - 60_000,
    initScript: CLIPBOARD_STUB,
    ...opts,
    replies: {
      onboarding_state: { value: { needed: false, signed_in: true } },
      get_auth: { value: { user: USER } },
      get_history: { value: HISTORY },
      get_settings: { value: {} },
      meeting_current: { value: null },
      notes_is_docked: { error: "not found" },
      "plugin:updater|check": { value: null },
      "plugin:window|is_fullscreen": { value: false },
      ...opts.replies,
    },
  });
  await v.page.waitForSelector('[data-section="home"]');
  await v.settle();
  // The history rows follow the first frame.
  await v.tick(32);
  return v;
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const textOf = (v: ViewPage, sel: string) => v.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
const attrOf = (v: ViewPage, sel: string, name: string) =>
  v.page.locator(sel).evaluateAll((els, name) => els.map((e) => e.getAttribute(name)), name);

test("header and banner: the key cap, the newest app, fullscreen, help and a dismissal kept across a reload", async () => {
  for (const [settings, cap] of [[{}, "Fn"], [{ hotkeys: { dictate: "right_opt" } }, "Right ⌥"], [{ hotkeys: { dictate: "f20" } }, "f20"]] as const) {
    const v = await openHome({ replies: { get_settings: { value: settings } } });
    assert.deepEqual(await textOf(v, ".home-title"), [`Hold ${cap} to dictateon Slack`], JSON.stringify(settings));
    assert.deepEqual(await textOf(v, ".home-title .key-cap"), [cap]);
    assert.deepEqual(await textOf(v, ".hero-title"), [`Hold down ${cap} to dictate`]);
    await done(v);
  }

  const v = await openHome();
  assert.deepEqual(await textOf(v, ".hero-text"), ["CorvoLin works in all your apps. Try it in email, messages, docs or anywhere else."]);
  assert.deepEqual(await textOf(v, ".hero-text b"), ["email, messages, docs"]);
  await v.page.click(".hero-help");
  await v.settle();
  assert.deepEqual((await v.calls("open_external")).map((c) => c.args), [{ url: HELP }]);

  await v.page.click('.fullscreen[title="Fullscreen"]');
  await v.settle();
  assert.deepEqual((await v.calls("plugin:window|set_fullscreen")).map((c) => c.args), [{ value: true }]);

  assert.equal(await v.page.getAttribute(".hero-close", "title"), "Dismiss");
  await v.page.click(".hero-close");
  await v.settle();
  assert.equal(await v.page.locator(".hero").count(), 0);
  assert.equal(await v.page.evaluate(() => localStorage.getItem("corvolin.hero.dictation")), "dismissed");
  await v.page.reload();
  await v.page.waitForSelector('[data-section="home"]');
  assert.equal(await v.page.locator(".hero").count(), 0);
  await done(v);

  // No history: no "on …" and the empty texts with the key cap.
  const empty = await openHome({ replies: { get_history: { value: [] } } });
  assert.deepEqual(await textOf(empty, ".home-on"), []);
  assert.deepEqual(await textOf(empty, ".history-empty p"), ["No dictations yet.", "Hold Fn anywhere and speak — your history shows up here."]);
  assert.deepEqual(await textOf(empty, ".history-empty .key-cap"), ["Fn"]);
  assert.equal(await empty.page.getAttribute(".history-search", "placeholder"), "Search 0 histories");
  assert.deepEqual(await textOf(empty, "[data-insight] .insight-empty"), ["Dictate somewhere to see this.", "No destinations yet."]);
  assert.deepEqual(await textOf(empty, ".legend-today"), ["Today is still open"]);
  await done(empty);
});

test("streak panel: figures, message, facts, calendar marks, tooltips, legend and description", async () => {
  const v = await openHome();
  assert.deepEqual(await textOf(v, ".streak-count"), ["3 day streak"]);
  assert.equal(await v.page.locator(".flame.lit").count(), 1);
  assert.deepEqual(await textOf(v, ".streak-message"), ["Your longest run yet — keep it going."]);
  assert.deepEqual(await textOf(v, ".facts .fact"), ["Words15dictated", "Time saved0mtyping", "Dictations4total"]);
  assert.deepEqual(await textOf(v, ".legend-today"), ["Counted today"]);
  assert.equal(
    await v.page.getAttribute(".weeks", "aria-label"),
    "Dictation activity: 3 active days, current streak 3 days, longest 3 days.",
  );
  assert.deepEqual(await textOf(v, ".row-label"), ["", "Mon", "", "Wed", "", "Fri", ""]);
  assert.deepEqual(await attrOf(v, ".legend-scale .cell", "data-level"), ["0", "1", "2", "3", "4"]);

  const last = ".week:last-child .cell";
  assert.deepEqual(await attrOf(v, last, "title"), [
    "Dec 13, 2026 — nothing dictated",
    "Dec 14, 2026 — nothing dictated",
    "Dec 15, 2026 — 1 dictation, 6 words",
    "Dec 16, 2026 — 1 dictation, 4 words",
    "Dec 17, 2026 — 2 dictations, 5 words",
    "Dec 18, 2026 — nothing dictated",
    "Dec 19, 2026 — nothing dictated",
  ]);
  assert.deepEqual(await attrOf(v, last, "data-level"), ["0", "0", "3", "3", "4", "0", "0"]);
  assert.deepEqual(await attrOf(v, `${last}.today`, "title"), ["Dec 17, 2026 — 2 dictations, 5 words"]);
  assert.equal(await v.page.locator(`${last}.future`).count(), 2);
  await done(v);

  // Thousands separators; a busy past; the best-run message once the streak broke.
  const many = Array.from({ length: 12 }, (_, i) => ({ id: `m${i}`, ts: at(12, 1, 10, i), raw: "", polished: "w ".repeat(1000), app: "", profile: "" }));
  const old = await openHome({ replies: { get_history: { value: [...many, { id: "x", ts: at(11, 30), raw: "a", polished: "", app: "", profile: "" }] } } });
  assert.deepEqual(await textOf(old, ".streak-count"), ["0 day streak"]);
  assert.equal(await old.page.locator(".flame.lit").count(), 0);
  assert.deepEqual(await textOf(old, ".streak-message"), ["Your best run was 2 days. Dictate today to start again."]);
  assert.deepEqual(await textOf(old, ".facts .fact-value"), ["12k", "5.0h", "13"]);
  assert.deepEqual(await attrOf(old, '.cell[title^="Dec 1, 2026"]', "title"), ["Dec 1, 2026 — 12 dictations, 12,000 words"]);
  await done(old);
});

test("calendar columns follow the chart's width, month labels keep three columns apart", async () => {
  const v = await openHome();
  const measure = async () => ({
    width: await v.page.locator(".calendar").evaluate((e) => e.clientWidth),
    columns: await v.page.locator(".week").count(),
  });
  const wide = await measure();
  assert.equal(wide.columns, weeksForWidth(wide.width));
  await v.page.setViewportSize({ width: 760, height: 760 });
  await v.page.waitForFunction((n) => document.querySelectorAll(".week").length !== n, wide.columns);
  const narrow = await measure();
  assert.ok(narrow.columns < wide.columns);
  assert.equal(narrow.columns, weeksForWidth(narrow.width));

  // Month labels: each at its column, never fewer than 3 columns after the one before.
  const months = await v.page.locator(".month").evaluateAll((els) => els.map((e) => [Number(e.getAttribute("data-column")), e.textContent]));
  assert.ok(months.length >= 2);
  for (let i = 1; i < months.length; i++) assert.ok((months[i]![0] as number) - (months[i - 1]![0] as number) >= 3);
  assert.equal(months.at(-1)![1], "Dec");
  await done(v);
});

test("insights: top apps and destinations with bars, ties in order of first appearance, at a glance", async () => {
  const apps = ["A", "B", "C", "D", "E", "F", "B", "A", "", "G"];
  const profiles = ["chat", "work", "", "email", "prompt", "ticket", "work", "chat", "", "notes"];
  const history = apps.map((app, i) => ({ id: `i${i}`, ts: at(12, 17, 10, i), raw: "", polished: "a b c", app, profile: profiles[i] }));
  const v = await openHome({ replies: { get_history: { value: history } } });
  assert.deepEqual(await textOf(v, '[data-insight="apps"] .bar-name'), ["A", "B", "C", "D", "E"]);
  assert.deepEqual(await textOf(v, '[data-insight="apps"] .bar-percent'), ["22%", "22%", "11%", "11%", "11%"]);
  assert.deepEqual(await textOf(v, '[data-insight="destinations"] .bar-name'), ["Personal", "Work chat", "Email", "Prompts"]);
  assert.deepEqual(await textOf(v, '[data-insight="destinations"] .bar-percent'), ["25%", "25%", "13%", "13%"]);
  assert.deepEqual(await textOf(v, '[data-insight="glance"] .fact'), [
    "Longest run1day",
    "Active days1total",
    "Avg words3per dictation",
    "Busiest day10dictations",
  ]);
  await done(v);

  const tiny = [...Array.from({ length: 99 }, (_, i) => ({ id: `t${i}`, ts: at(12, 17), raw: "x", polished: "", app: "Big", profile: "" })), { id: "s", ts: at(12, 17), raw: "x", polished: "", app: "Small", profile: "" }];
  const t = await openHome({ replies: { get_history: { value: tiny } } });
  const widths = await t.page.locator('[data-insight="apps"] .bar').evaluateAll((els) => els.map((e) => (e as HTMLElement).style.width));
  assert.deepEqual(widths, ["99%", "3%"]);
  await done(t);
});

test("history: day groups, times, tags, outside text as text, search and its empty text", async () => {
  const v = await openHome();
  assert.equal(await v.page.getAttribute(".history-search", "placeholder"), "Search 4 histories");
  assert.deepEqual(await textOf(v, ".day-label"), ["Today", "Yesterday", "Dec 15, 2026"]);
  assert.deepEqual(await textOf(v, ".entry-time"), ["2:30 pm", "12:05 am", "12:30 pm", "9:00 am"]);
  assert.deepEqual(await textOf(v, ".entry-text"), [
    "Send the report to Jana",
    "Recording was silent.",
    "draft the <b>launch</b> notes",
    "one two three four five six",
  ]);
  assert.equal(await v.page.locator(".entry b, .entry img").count(), 0);
  assert.deepEqual(await textOf(v, ".tag.app"), ["Slack", "Mail", "<img src=x onerror=alert(1)>", "Slack"]);
  assert.deepEqual(await textOf(v, ".tag.profile"), ["Work chat", "Email", "Mystery"]);
  assert.deepEqual(await attrOf(v, ".entry[data-id=\"a\"] .tag", "title"), ["Where it was dictated", "Style applied"]);
  assert.equal(await v.page.getAttribute(".more", "title"), "More");

  await v.page.fill(".history-search", "  LAUNCH ");
  await v.settle();
  assert.deepEqual(await textOf(v, ".entry-text"), []);
  assert.deepEqual(await textOf(v, ".history-empty"), ["No matches for “  LAUNCH ”."]);
  await v.page.fill(".history-search", "LAUNCH");
  await v.settle();
  assert.deepEqual(await textOf(v, ".entry-text"), ["draft the <b>launch</b> notes"]);
  assert.deepEqual(await textOf(v, ".day-label"), ["Yesterday"]);
  await v.page.fill(".history-search", "   ");
  await v.settle();
  assert.equal(await v.page.locator(".entry").count(), 4);
  await done(v);
});

test("history actions: Flag, Copy with ✓ for 1,200 ms, Re-transcribe once while busy, Delete", async () => {
  const v = await openHome({ replies: { repolish_history: { hold: true } } });
  const row = '.entry[data-id="a"]';
  await v.page.click(`${row} [data-action="flag"]`);
  await v.page.click(`${row} [data-action="copy"]`);
  await v.settle();
  assert.deepEqual((await v.calls("record_feedback")).map((c) => c.args), [{ value: "flag", text: "Send the report to Jana" }]);
  assert.deepEqual(await v.page.evaluate(() => (window as unknown as { __clip: string[] }).__clip), ["Send the report to Jana"]);
  assert.deepEqual(await textOf(v, `${row} [data-action="copy"]`), ["✓"]);
  await v.tick(1199);
  assert.deepEqual(await textOf(v, `${row} [data-action="copy"]`), ["✓"]);
  await v.tick(1);
  assert.deepEqual(await textOf(v, `${row} [data-action="copy"]`), ["Copy"]);

  await v.page.click(`${row} [data-action="retranscribe"]`);
  await v.settle();
  assert.equal(await v.page.getAttribute(row, "aria-busy"), "true");
  await v.page.click(`${row} [data-action="retranscribe"]`);
  await v.settle();
  assert.deepEqual((await v.calls("repolish_history")).map((c) => c.args), [{ id: "a" }]);
  await v.release("repolish_history", { error: "offline" });
  assert.equal(await v.page.getAttribute(row, "aria-busy"), "false");
  await v.reply("repolish_history", { value: null });
  await v.page.click(`${row} [data-action="retranscribe"]`);
  await v.settle();
  assert.equal((await v.calls("repolish_history")).length, 2);

  await v.page.click('.entry[data-id="c"] [data-action="delete"]');
  await v.settle();
  assert.deepEqual((await v.calls("delete_history")).map((c) => c.args), [{ id: "c" }]);
  // The list changes only through the frame's reload.
  assert.equal(await v.page.locator(".entry").count(), 4);
  await v.reply("get_history", { value: HISTORY.filter((e) => e.id !== "c") });
  await v.emit("history:updated");
  await v.settle();
  assert.equal(await v.page.locator(".entry").count(), 3);
  await done(v);
});
