// The home view's figures without a page, in a time zone with daylight saving:
// streaks, the calendar grid, levels, compact numbers, insights and labels.

process.env.TZ = "Europe/Berlin";

import { test } from "node:test";
import assert from "node:assert/strict";
import type { HistoryEntry } from "../src/bridge/commands.ts";
import {
  calendarGrid,
  cellTooltip,
  clockLabel,
  compact,
  dayLabel,
  level,
  streakFigures,
  streakMessage,
  timeSaved,
  topShares,
  averageWords,
  weeksForWidth,
  wordCount,
  entryText,
} from "../src/views/main/home/streak.ts";

/** Local time in Berlin: 2026-12-17 (a Thursday) at 15:00. */
const NOW = new Date(2026, 11, 17, 15, 0).getTime();
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
let seq = 0;
const entry = (ts: number, polished = "one two", extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: String(++seq),
  ts,
  raw: "",
  polished,
  app: "",
  profile: "",
  ...extra,
});

test("current streak, longest run, busiest day and totals", () => {
  const rows: Array<{ name: string; days: number[][]; current: number; longest: number; today: boolean; message: string }> = [
    { name: "today and the two days before", days: [[2026, 12, 15], [2026, 12, 16], [2026, 12, 17]], current: 3, longest: 3, today: true, message: "Your longest run yet — keep it going." },
    { name: "a run up to yesterday", days: [[2026, 12, 10], [2026, 12, 14], [2026, 12, 15], [2026, 12, 16]], current: 3, longest: 3, today: false, message: "Your longest run yet — keep it going." },
    { name: "last entry two days ago", days: [[2026, 12, 13], [2026, 12, 14], [2026, 12, 15]], current: 0, longest: 3, today: false, message: "Your best run was 3 days. Dictate today to start again." },
    { name: "only today", days: [[2026, 12, 17]], current: 1, longest: 1, today: true, message: "Day one. Come back tomorrow to make it a streak." },
    { name: "nothing", days: [], current: 0, longest: 0, today: false, message: "Dictate today to start your streak." },
    // Berlin leaves summer time on 2026-10-25 (a 25-hour day) and enters it on 2026-03-29 (23 hours).
    { name: "a run across the autumn change", days: [[2026, 10, 24, 23], [2026, 10, 25, 0], [2026, 10, 26, 0], [2026, 10, 27, 23]], current: 0, longest: 4, today: false, message: "Your best run was 4 days. Dictate today to start again." },
    { name: "a run across the spring change", days: [[2026, 3, 28, 0], [2026, 3, 29, 23], [2026, 3, 30, 0]], current: 0, longest: 3, today: false, message: "Your best run was 3 days. Dictate today to start again." },
  ];
  for (const row of rows) {
    // Newest first, as the history lists them.
    const entries = row.days.map(([y, m, d, h]) => entry(at(y!, m!, d!, h ?? 12))).reverse();
    const f = streakFigures(entries, NOW);
    assert.equal(f.current, row.current, `${row.name}: current`);
    assert.equal(f.longest, row.longest, `${row.name}: longest`);
    assert.equal(f.activeToday, row.today, `${row.name}: active today`);
    assert.equal(f.days.length, row.days.length, `${row.name}: days`);
    assert.equal(streakMessage(f.current, f.longest), row.message, row.name);
  }

  const f = streakFigures(
    [
      entry(at(2026, 12, 17, 9), "  hello   world \n again "),
      entry(at(2026, 12, 17, 8), "", { raw: "raw words here" }),
      entry(at(2026, 12, 17, 0, 5), "", { raw: "   " }),
      entry(at(2026, 12, 16, 23, 59), "x"),
    ],
    NOW,
  );
  assert.deepEqual(
    f.days.map((d) => [d.key, d.entries, d.words]),
    [["2026-12-16", 1, 1], ["2026-12-17", 3, 6]],
  );
  assert.equal(f.totalWords, 7);
  assert.equal(f.totalDictations, 4);
  assert.equal(f.busiest, 3);
  assert.equal(averageWords(f), 2);
  assert.equal(averageWords(streakFigures([], NOW)), 0);
  assert.equal(wordCount(entryText({ raw: "", polished: "" })), 0);
});

test("every streak message", () => {
  const rows: Array<[number, number, string]> = [
    [0, 0, "Dictate today to start your streak."],
    [0, 4, "Your best run was 4 days. Dictate today to start again."],
    [1, 9, "Day one. Come back tomorrow to make it a streak."],
    [6, 6, "Your longest run yet — keep it going."],
    [5, 6, "One more day to match your record."],
    [3, 8, "5 days from your record of 8."],
    [2, 4, "2 days from your record of 4."],
    [3, 9, "3 days running."],
  ];
  for (const [current, longest, text] of rows) assert.equal(streakMessage(current, longest), text, `${current}/${longest}`);
});

test("weeks from the chart's width, levels, compact numbers and time saved", () => {
  for (const [width, weeks] of [[400, 23], [100, 12], [2000, 52], [null, 26], [32 + 16 * 30 + 15, 30]] as const) {
    assert.equal(weeksForWidth(width), weeks, `width ${width}`);
  }
  for (const [n, busiest, lvl] of [[7, 10, 4], [1, 10, 1], [0, 10, 0], [2, 10, 2], [4, 10, 3], [1, 0, 4], [34, 100, 3], [33, 100, 2]] as const) {
    assert.equal(level(n, busiest), lvl, `${n} of ${busiest}`);
  }
  for (const [n, text] of [[9_999, "10.0k"], [10_000, "10k"], [1_500_000, "1.5M"], [999, "999"], [1_000, "1.0k"], [0, "0"]] as const) {
    assert.equal(compact(n), text, String(n));
  }
  for (const [words, text] of [[59 * 40, "59m"], [60 * 40, "1.0h"], [90 * 40, "1.5h"], [0, "0m"], [10, "0m"]] as const) {
    assert.equal(timeSaved(words), text, `${words} words`);
  }
});

test("calendar grid: columns end with this week, marks, months with their gap, tooltips", () => {
  const f = streakFigures(
    [entry(at(2026, 12, 17, 10), "a b c"), ...Array.from({ length: 10 }, () => entry(at(2026, 12, 1, 10), "w ".repeat(1234)))],
    NOW,
  );
  const g = calendarGrid(f, 12, NOW, "en-US");
  assert.equal(g.columns.length, 12);
  const last = g.columns.at(-1)!;
  // 2026-12-17 is a Thursday: the column runs Sunday the 13th to Saturday the 19th.
  assert.equal(new Date(last[0]!.start).getDate(), 13);
  assert.equal(new Date(last[6]!.start).getDate(), 19);
  assert.deepEqual(last.map((c) => c.today), [false, false, false, false, true, false, false]);
  assert.deepEqual(last.map((c) => c.future), [false, false, false, false, false, true, true]);
  assert.equal(last[4]!.level, 1);
  const first = g.columns[0]![0]!;
  assert.equal(new Date(first.start).toDateString(), "Sun Sep 27 2026");
  // Columns start Sep 27, Oct 4 (a new month only one column after Sep's label: left out),
  // Nov 1 and Dec 6.
  assert.deepEqual(g.months, [
    { column: 0, label: "Sep" },
    { column: 5, label: "Nov" },
    { column: 10, label: "Dec" },
  ]);

  const dec1 = g.columns.flat().find((c) => new Date(c.start).getDate() === 1 && new Date(c.start).getMonth() === 11)!;
  assert.equal(dec1.level, 4);
  assert.equal(cellTooltip(dec1, "en-US"), "Dec 1, 2026 — 10 dictations, 12,340 words");
  assert.equal(cellTooltip({ start: at(2026, 12, 17), entries: 1, words: 12 }, "en-US"), "Dec 17, 2026 — 1 dictation, 12 words");
  assert.equal(cellTooltip({ start: at(2026, 12, 18), entries: 0, words: 0 }, "en-US"), "Dec 18, 2026 — nothing dictated");

  // Every cell's day is one after the other, also across the change back from summer time.
  const wide = calendarGrid(f, 52, NOW, "en-US").columns.flat();
  for (let i = 1; i < wide.length; i++) {
    assert.equal(new Date(wide[i]!.start).getHours(), 0);
    assert.notEqual(new Date(wide[i]!.start).toDateString(), new Date(wide[i - 1]!.start).toDateString());
  }
  assert.equal(wide.length, 364);
});

test("insights: top names with shares, ties in first-appearance order", () => {
  const apps = ["Mail", "Slack", "", "Code", "Slack", "Notes", "Mail", "Docs", "Term", "Zed"];
  assert.deepEqual(
    topShares(apps, 5).map((s) => [s.name, s.count, s.percent]),
    [["Mail", 2, 22], ["Slack", 2, 22], ["Code", 1, 11], ["Notes", 1, 11], ["Docs", 1, 11]],
  );
  const many = [...Array(99).fill("big"), "small"];
  assert.deepEqual(topShares(many, 4).map((s) => [s.name, s.percent, s.bar]), [["big", 99, 99], ["small", 1, 3]]);
  assert.deepEqual(topShares(["", ""], 4), []);
});

test("time of day and day labels", () => {
  for (const [h, m, text] of [[0, 5, "12:05 am"], [12, 30, "12:30 pm"], [9, 0, "9:00 am"], [23, 59, "11:59 pm"], [11, 59, "11:59 am"]] as const) {
    assert.equal(clockLabel(at(2026, 12, 17, h, m)), text);
  }
  assert.equal(dayLabel(at(2026, 12, 17, 0, 1), NOW, "en-US"), "Today");
  assert.equal(dayLabel(at(2026, 12, 16, 23, 59), NOW, "en-US"), "Yesterday");
  assert.equal(dayLabel(at(2026, 12, 15, 12), NOW, "en-US"), "Dec 15, 2026");
  // The day after a 25-hour day is still "Yesterday".
  assert.equal(dayLabel(at(2026, 10, 25, 0, 30), at(2026, 10, 26, 23, 30), "en-US"), "Yesterday");
});

test("home actions under a hand clock: ✓ for 1,200 ms from the last copy, one re-transcription at a time, the key", async () => {
  const { ManualClock } = await import("../src/clock.ts");
  const { HomeController } = await import("../src/views/main/home/model.ts");
  const { usePrefStorage } = await import("../src/prefs.ts");
  const { MemoryStorage } = await import("./memory-storage.ts");
  const { flush } = await import("./fake-bridge.ts");
  usePrefStorage(new MemoryStorage());
  const clock = new ManualClock(0);
  const calls: Array<[string, unknown]> = [];
  let settings: unknown = { hotkeys: { dictate: 42 } };
  let release: (() => void) | null = null;
  let clipboardFails = false;
  const home = new HomeController({
    clock,
    call: ((name: string, args?: unknown) => {
      calls.push([name, args]);
      if (name === "get_settings") return Promise.resolve(settings);
      if (name === "repolish_history") return new Promise<void>((r) => (release = r));
      return Promise.resolve(null);
    }) as never,
    writeClipboard: () => (clipboardFails ? Promise.reject(new Error("denied")) : Promise.resolve()),
    fullscreen: { get: () => Promise.resolve(false), set: () => Promise.resolve() },
    helpUrl: "https://help.example.test/",
  });
  home.start();
  await flush();
  assert.equal(home.state.dictateKey, "fn", "a key that is not a text takes the default");

  await home.copy("a", "hello");
  clock.advance(1000);
  await home.copy("a", "hello");
  clock.advance(1000);
  assert.equal(home.state.copied.has("a"), true, "a second copy starts the 1,200 ms again");
  clock.advance(200);
  assert.equal(home.state.copied.has("a"), false);
  clipboardFails = true;
  await home.copy("b", "x");
  assert.equal(home.state.copied.has("b"), false, "no ✓ when the clipboard refused");

  const first = home.retranscribe("a");
  void home.retranscribe("a");
  await flush();
  assert.equal(calls.filter((c) => c[0] === "repolish_history").length, 1);
  assert.equal(home.state.busy.has("a"), true);
  release!();
  await first;
  assert.equal(home.state.busy.has("a"), false);

  clipboardFails = false;
  await home.copy("c", "y");
  home.stop();
  assert.equal(clock.pending(), 0, "stopping clears the ✓ timers");
  settings = null;
});
