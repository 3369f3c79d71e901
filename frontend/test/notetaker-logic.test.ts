// The notetaker without a page: its pure rules in tables, and its controller
// under a hand clock with a scripted program behind `call` and `on`.

import { test } from "node:test";
import assert from "node:assert/strict";
import { ManualClock } from "../src/clock.ts";
import type { Call } from "../src/bridge/commands.ts";
import {
  clockText,
  colorOf,
  copyText,
  dayLabel,
  durationText,
  groupByDay,
  groupLines,
  hintText,
  improvedOffered,
  keepSelection,
  mentions,
  nearBottom,
  offeredPeople,
  rowColor,
  suggestions,
  suggestionText,
  summaryEmptyText,
  type IndexEntry,
  type Line,
  type SpeakerRow,
} from "../src/views/main/corvonote/logic.ts";
import { NotetakerController } from "../src/views/main/corvonote/model.ts";
import { flush } from "./fake-bridge.ts";

process.env.TZ = "Europe/Berlin";

const row = (slot: number, label: string, more: Partial<SpeakerRow> = {}): SpeakerRow => ({
  slot,
  label,
  color: "",
  ordinal: slot,
  personId: "",
  phrases: [],
  locked: false,
  ...more,
});

test("speaker colours: 0 and 1 take the first, then (|n| − 1) mod 15; a row's own colour first", () => {
  const rows: Array<[number, string]> = [
    [0, "#E89F4D"],
    [1, "#E89F4D"],
    [2, "#6B3FAB"],
    [15, "#D35400"],
    [16, "#E89F4D"],
    [-2, "#6B3FAB"],
    [-16, "#E89F4D"],
  ];
  for (const [n, c] of rows) assert.equal(colorOf(n), c, `n = ${n}`);
  assert.equal(rowColor({ color: "#123456", ordinal: 2 }), "#123456");
  assert.equal(rowColor({ color: "", ordinal: 3 }), "#3F9970");
});

test("clocks: hours only when not zero; the head rounds down, the bar rounds", () => {
  const rows: Array<[number, string, string]> = [
    [0, "0:00", "0:00"],
    [59_999, "0:59", "1:00"],
    [61_400, "1:01", "1:01"],
    [3_599_600, "59:59", "1:00:00"],
    [3_725_000, "1:02:05", "1:02:05"],
    [-5, "0:00", "0:00"],
  ];
  for (const [ms, head, bar] of rows) {
    assert.equal(clockText(ms), head, `head ${ms}`);
    assert.equal(durationText(ms), bar, `bar ${ms}`);
  }
});

// 17 Dec 2026, 10:00 in Berlin.
const NOW = Date.UTC(2026, 11, 17, 9, 0, 0);
const at = (d: number, h: number) => Date.UTC(2026, 11, d, h - 1, 0, 0) / 1000;

test("day labels in capitals on a fixed clock and time zone", () => {
  const rows: Array<[number, string]> = [
    [at(17, 0.5), "TODAY, DEC 17"],
    [at(16, 23.5), "YESTERDAY, DEC 16"],
    [at(16, 0.5), "YESTERDAY, DEC 16"],
    [at(15, 23.5), "TUESDAY, DEC 15"],
    [Date.UTC(2025, 11, 31, 12) / 1000, "WEDNESDAY, DEC 31"],
  ];
  for (const [sec, label] of rows) assert.equal(dayLabel(sec * 1000, NOW, "en-US"), label, String(sec));
});

test("the library groups matching entries by day in list order and keeps its selection", () => {
  const e = (id: string, title: string, startedAt: number, overview: string | null = null): IndexEntry => ({
    id,
    title,
    startedAt,
    overview,
    pending: false,
  });
  const entries = [
    e("a", "Standup", at(17, 9)),
    e("b", "", at(17, 8), "Budget REVIEW with finance"),
    e("c", "Retro", at(16, 15)),
    e("d", "Planning", at(15, 15)),
  ];
  const labels = (q: string) => groupByDay(entries, q, NOW, "en-US").map((g) => [g.label, g.entries.map((x) => x.id).join("")]);
  assert.deepEqual(labels(""), [
    ["TODAY, DEC 17", "ab"],
    ["YESTERDAY, DEC 16", "c"],
    ["TUESDAY, DEC 15", "d"],
  ]);
  assert.deepEqual(labels("review"), [["TODAY, DEC 17", "b"]]);
  assert.deepEqual(labels("RETRO"), [["YESTERDAY, DEC 16", "c"]]);
  assert.deepEqual(labels("nothing"), []);

  assert.equal(keepSelection(entries, "c"), "c");
  assert.equal(keepSelection(entries, "gone"), "a");
  assert.equal(keepSelection(entries, null), "a");
  assert.equal(keepSelection([], "a"), null);
});

const live = (text: string, speaker = "You"): Line => ({ atMs: 0, text, language: "en", speaker });
const slotted = (text: string, slot: number): Line => ({ atMs: 0, text, language: "en", slot });

test("the improved transcript is offered from 70 % of the live characters, counted in code points", () => {
  const liveLines = [live("a".repeat(60)), live("b".repeat(40))];
  assert.equal(improvedOffered([slotted("x".repeat(69), 1)], liveLines), false);
  assert.equal(improvedOffered([slotted("x".repeat(70), 1)], liveLines), true);
  // 10 emoji are 10 characters (20 UTF-16 units) against 15 live ones: 66 %.
  assert.equal(improvedOffered([slotted("😀".repeat(10), 1)], [live("c".repeat(15))]), false);
  assert.equal(improvedOffered([], []), false);
});

test("lines group by slot or speaker name, headed by the row, a made-up row, or the slot", () => {
  const rows = [row(1, "Ada", { personId: "p1", color: "#111111" })];
  const groups = groupLines(
    [live("hi"), live("there", ""), live("yo", "Them"), slotted("one", 1), slotted("two", 1), slotted("three", 4), live("me")],
    rows,
  );
  assert.deepEqual(
    groups.map((g) => [g.heading.label, g.heading.color, g.lines.map((l) => l.text).join("+")]),
    [
      ["You", "#E89F4D", "hi+there"],
      ["Them", "#6B3FAB", "yo"],
      ["Ada", "#111111", "one+two"],
      ["Speaker 4", "#3D5FE0", "three"],
      ["You", "#E89F4D", "me"],
    ],
  );
});

test("copy format: speaker, colon and the trimmed text, separated by blank lines", () => {
  const lines = [live("  hello  "), live("bye", "Them"), slotted(" named ", 1), slotted("x", 9), live("alone", "")];
  assert.equal(
    copyText(lines, [row(1, "Ada")]),
    "You: hello\n\nThem: bye\n\nAda: named\n\nSpeaker 9: x\n\nalone",
  );
});

test("the hint and the summary's empty text by recording, stage and detail", () => {
  const rows: Array<[boolean, string, string, string | null, string]> = [
    [true, "", "", "After the meeting, CorvoLin will improve the transcript & label speakers", "The summary is written when you stop recording."],
    [false, "diarizing", "uploading", "Sending the recording for a full-quality pass…", "Re-transcribing the recording first — the summary is written from that."],
    [false, "diarizing", "fetching", "Collecting the improved transcript…", "Re-transcribing the recording first — the summary is written from that."],
    [false, "diarizing", "", "Re-transcribing the whole recording and labelling speakers…", "Re-transcribing the recording first — the summary is written from that."],
    [false, "summarizing", "", null, "Writing the summary…"],
    [false, "skipped", "", null, "That recording was too short to summarise."],
    [false, "", "", null, "No summary yet. Record a meeting and it's written when you stop."],
  ];
  for (const [rec, stage, detail, hint, empty] of rows) {
    assert.equal(hintText(rec, stage, detail), hint, `${rec} ${stage} ${detail}`);
    assert.equal(summaryEmptyText(rec, stage), empty, `${rec} ${stage}`);
  }
});

test("speaker mentions split a text into pieces; markup stays text", () => {
  assert.deepEqual(mentions("<@speaker:7> agreed with <@speaker:12>."), [
    { slot: 7 },
    { text: " agreed with " },
    { slot: 12 },
    { text: "." },
  ]);
  assert.deepEqual(mentions("<img src=x onerror=alert(1)> <@speaker:x> <@Speaker:1>"), [
    { text: "<img src=x onerror=alert(1)> <@speaker:x> <@Speaker:1>" },
  ]);
});

test("offered people and suggestions: named rows, then unnamed participants; add a new person", () => {
  const rows = [row(1, "Ada", { personId: "p_ada" }), row(2, "Speaker 2"), row(3, "Bob", { personId: "p_bob" })];
  const people = offeredPeople(rows, [" Carol ", "ada", "", "Dave"]);
  assert.deepEqual(people, [
    { id: "p_ada", name: "Ada" },
    { id: "p_bob", name: "Bob" },
    { id: null, name: "Carol" },
    { id: null, name: "Dave" },
  ]);
  const texts = (own: string, typed: string) => suggestions(people, own, typed).map(suggestionText);
  // Both unnamed participants are suggestions.
  assert.deepEqual(texts("", "a"), ["Ada", "Carol", "Dave", "Add new person “a”"]);
  assert.deepEqual(texts("p_ada", ""), ["Bob", "Carol", "Dave"]);
  assert.deepEqual(texts("", "Dave"), ["Dave"]);
  assert.deepEqual(texts("", "dave"), ["Dave", "Add new person “dave”"]);
  assert.deepEqual(texts("", "Zed"), ["Add new person “Zed”"]);
});

test("following the bottom within 60 px", () => {
  assert.equal(nearBottom(940, 400, 1400), true);
  assert.equal(nearBottom(939, 400, 1400), false);
});

// ---- the controller

class Rig {
  clock = new ManualClock(100_000);
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
  handlers = new Map<string, (p: unknown) => void>();
  held = new Map<string, Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }>>();
  confirms: string[] = [];
  confirmAnswer = true;
  c: NotetakerController;
  constructor(answers: Record<string, unknown> = {}) {
    for (const [k, v] of Object.entries({
      notes_index: [],
      notes_current: null,
      notes_is_docked: false,
      notes_readiness: { microphone: "granted", key: true, system_audio_supported: true, system_audio: true },
      notes_speakers: [],
      notes_participants: [],
      ...answers,
    }))
      this.answers[k] = () => v;
    this.c = new NotetakerController({
      clock: this.clock,
      call: ((name: string, args?: Record<string, unknown>) => {
        this.calls.push({ name, args: args ?? {} });
        const a = this.answers[name];
        if (a === undefined) return Promise.reject(`unknown command ${name}`);
        try {
          const v = a(args ?? {});
          if (v === HOLD)
            return new Promise((resolve, reject) => {
              const list = this.held.get(name) ?? [];
              list.push({ resolve, reject });
              this.held.set(name, list);
            });
          return Promise.resolve(v);
        } catch (e) {
          return Promise.reject(e);
        }
      }) as Call,
      on: ((name: string, handler: (p: unknown) => void) => {
        this.handlers.set(name, handler);
        return Promise.resolve();
      }) as never,
      wallNow: () => 1_766_000_000_123,
      confirm: (m) => {
        this.confirms.push(m);
        return this.confirmAnswer;
      },
    });
  }
  emit(name: string, p: unknown): void {
    const h = this.handlers.get(name);
    assert.ok(h, `listens to ${name}`);
    h(p && typeof p === "object" ? p : {});
  }
  names(): string[] {
    return this.calls.map((c) => c.name);
  }
  async release(name: string, v: unknown, fail = false): Promise<void> {
    const h = this.held.get(name)?.shift();
    assert.ok(h, `held ${name}`);
    if (fail) h.reject(v);
    else h.resolve(v);
    await flush();
  }
}
const HOLD = Symbol("hold");

const asr = (channel: string, event: object) => ({ channel, event });

test("a repeated final seq adds one line; tails per channel; the language of the final", async () => {
  const r = new Rig({ notes_start: { id: "m1", title: "Untitled meeting", started_at: 1, duration_ms: 0, segments: [] } });
  r.c.start();
  r.c.newNote();
  await flush();
  await r.c.record();
  assert.equal(r.c.state.note.recording, true);
  r.emit("notes:asr", asr("Them", { type: "tail", text: "hel" }));
  r.emit("notes:asr", asr("You", { type: "tail", text: "mine" }));
  assert.deepEqual(r.c.state.note.tails, { You: "mine", Them: "hel" });
  const fin = { type: "final", text: "hello", language: "de", at_ms: 5, seq: 3 };
  r.emit("notes:asr", asr("Them", fin));
  r.emit("notes:asr", asr("Them", fin));
  r.emit("notes:asr", asr("You", { ...fin, text: "same seq, other channel" }));
  r.emit("notes:asr", asr("Martians", { type: "final", text: "not a channel", seq: 9 }));
  const n = r.c.state.note;
  assert.deepEqual(
    n.lines.map((l) => [l.speaker, l.text]),
    [
      ["Them", "hello"],
      ["You", "same seq, other channel"],
      ["You", "not a channel"],
    ],
  );
  assert.deepEqual(n.tails, { You: "", Them: "" });
  assert.equal(n.language, "de");
  r.emit("notes:asr", asr("You", { type: "error", message: "socket closed" }));
  assert.equal(r.c.state.note.error, "socket closed");
  r.c.stop();
});

test("a running recording resumes: an untitled meeting shows an empty title, the clock runs every 200 ms", async () => {
  const current = { id: "m9", title: "Untitled meeting", started_at: 1, duration_ms: 65_000, segments: [{ text: "earlier", speaker: "You", at_ms: 1 }] };
  const r = new Rig({ notes_current: current });
  r.c.start();
  await flush();
  const n = r.c.state.note;
  assert.equal(r.c.state.face, "note");
  assert.deepEqual([n.recording, n.title, n.tab, n.elapsedMs, n.lines.length], [true, "", "transcript", 65_000, 1]);
  r.clock.advance(1000);
  assert.equal(r.c.state.note.elapsedMs, 66_000);
  // No speakers are asked while recording.
  assert.equal(r.names().includes("notes_speakers"), false);
  r.c.stop();
  assert.equal(r.clock.pending(), 0);
});

test("the microphone: denied calls nothing; undetermined asks, then starts; needed from notes_start asks", async () => {
  const started = { id: "m1", title: "T", started_at: 1, duration_ms: 0, segments: [] };
  const rows: Array<{ mic: string; request: unknown; start: unknown[]; expect: string[]; micAfter: string; recording: boolean }> = [
    { mic: "denied", request: "granted", start: [started], expect: [], micAfter: "denied", recording: false },
    { mic: "undetermined", request: "granted", start: [started], expect: ["notes_request_microphone", "notes_start"], micAfter: "granted", recording: true },
    { mic: "undetermined", request: "denied", start: [started], expect: ["notes_request_microphone"], micAfter: "denied", recording: false },
    {
      mic: "granted",
      request: "granted",
      start: [new Error("mic_permission_needed"), started],
      expect: ["notes_start", "notes_request_microphone", "notes_start"],
      micAfter: "granted",
      recording: true,
    },
    { mic: "granted", request: "granted", start: ["x: mic_permission_denied"], expect: ["notes_start"], micAfter: "denied", recording: false },
  ];
  for (const row of rows) {
    const r = new Rig({
      notes_readiness: { microphone: row.mic, key: true, system_audio_supported: true, system_audio: true },
      notes_request_microphone: row.request,
    });
    const starts = [...row.start];
    r.answers.notes_start = () => {
      const v = starts.shift();
      if (v instanceof Error) throw v.message;
      if (typeof v === "string") throw v;
      return v;
    };
    r.c.start();
    r.c.newNote();
    await flush();
    r.calls.length = 0;
    await r.c.record();
    await flush();
    const label = `${row.mic} → ${String(row.start[0])}`;
    assert.deepEqual(r.names(), row.expect, label);
    assert.equal(r.c.state.note.readiness?.microphone, row.micAfter, label);
    assert.equal(r.c.state.note.recording, row.recording, label);
    assert.equal(r.c.state.note.error, "", label);
    r.c.stop();
  }
});

test("record sends the title or \"Untitled meeting\"; other start failures are shown", async () => {
  const r = new Rig({ notes_start: HOLD });
  r.c.start();
  r.c.newNote();
  await flush();
  const p = r.c.record();
  await flush();
  assert.deepEqual(r.calls.find((c) => c.name === "notes_start")?.args, { title: "Untitled meeting" });
  await r.release("notes_start", "A meeting is already recording", true);
  await p;
  assert.equal(r.c.state.note.error, "A meeting is already recording");
  r.c.setTitle("Weekly sync");
  const q = r.c.record();
  await flush();
  assert.deepEqual(r.calls.filter((c) => c.name === "notes_start").at(-1)?.args, { title: "Weekly sync" });
  assert.equal(r.c.state.note.error, "", "a new record clears the error");
  await r.release("notes_start", { id: "m2", title: "Weekly sync", started_at: 1, duration_ms: 0, segments: [] });
  await q;
  assert.equal(r.c.state.note.recording, true);
  r.c.stop();
});

test("pause, stop and their failures; the analysis, summary and diarized lines after stopping", async () => {
  const r = new Rig({
    notes_start: { id: "m1", title: "", started_at: 1, duration_ms: 0, segments: [] },
    notes_set_paused: true,
    notes_stop: { id: "m1", title: "", started_at: 1, duration_ms: 42_000, segments: [] },
    notes_speakers: [{ slot: 1, label: "Ada", person_id: "p1", ordinal: 1 }],
  });
  r.c.start();
  r.c.newNote();
  await flush();
  await r.c.record();
  await r.c.togglePause();
  assert.equal(r.c.state.note.paused, true);
  r.answers.notes_set_paused = () => {
    throw "No meeting is recording";
  };
  await r.c.togglePause();
  assert.deepEqual([r.c.state.note.paused, r.c.state.note.error], [true, "No meeting is recording"]);
  await r.c.stopRecording();
  await flush();
  assert.deepEqual([r.c.state.note.recording, r.c.state.note.meeting?.durationMs], [false, 42_000]);
  assert.deepEqual(
    r.calls.filter((c) => c.name.startsWith("notes_speakers") || c.name === "notes_participants").map((c) => c.args),
    [{ id: "m1" }, { id: "m1" }],
  );
  assert.equal(r.c.state.note.speakers[0]?.label, "Ada");

  r.emit("notes:analysis", { stage: "partial", message: "Only part of the audio was usable" });
  r.emit("notes:analysis", { stage: "diarizing", detail: "uploading" });
  assert.deepEqual(
    [r.c.state.note.stage, r.c.state.note.detail, r.c.state.note.partial],
    ["diarizing", "uploading", "Only part of the audio was usable"],
  );
  r.emit("notes:analysis", { stage: "error", message: "upload failed" });
  assert.deepEqual([r.c.state.note.error, r.c.state.note.detail], ["upload failed", ""]);
  r.emit("notes:diarized", { segments: [{ text: "one", slot: 1, at_ms: 1 }, { bogus: true }] });
  assert.equal(r.c.state.note.improved.length, 1);
  r.emit("notes:summary", { summary: { title: "Budget", overview: "o" } });
  assert.deepEqual([r.c.state.note.title, r.c.state.note.summary?.overview], ["Budget", "o"]);
  r.emit("notes:sysaudio", { ok: false, message: "silence", permission: false });
  assert.deepEqual([r.c.state.note.sysMessage, r.c.state.note.readiness?.systemAudio], ["silence", false]);

  // A stop that fails still ends the recording and shows why.
  const r2 = new Rig({ notes_start: { id: "m3", title: "", started_at: 1, duration_ms: 0, segments: [] } });
  r2.c.start();
  r2.c.newNote();
  await flush();
  await r2.c.record();
  await r2.c.stopRecording();
  assert.deepEqual([r2.c.state.note.recording, r2.c.state.note.error], [false, "unknown command notes_stop"]);
  r.c.stop();
  r2.c.stop();
});

test("an opened meeting: stored lines with slots are its transcript; live lines beside slotted ones keep the offer", async () => {
  const you = { at_ms: 1, text: "hello there", language: "en", slot: 0, speaker: "You" };
  const them = { at_ms: 2, text: "hi", language: "en", slot: 1001, speaker: "Them" };
  const liveYou = { at_ms: 1, text: "hello there", language: "en", speaker: "You" };
  const cases: Array<[string, object[], string[], string[]]> = [
    ["as the program stores it", [you, them], ["hello there", "hi"], []],
    ["live and improved lines", [liveYou, { ...you, text: "Hello there." }], ["hello there"], ["Hello there."]],
  ];
  for (const [name, segments, lines, improved] of cases) {
    const r = new Rig({
      notes_index: [{ id: "m1", title: "Plan", started_at: 5 }],
      notes_get: { id: "m1", title: "Plan", started_at: 5, duration_ms: 1000, segments },
    });
    r.c.start();
    await flush();
    await r.c.open("m1");
    const n = r.c.state.note;
    assert.deepEqual([n.lines.map((l) => l.text), n.improved.map((l) => l.text)], [lines, improved], name);
    assert.equal(improvedOffered(n.improved, n.lines), improved.length > 0, name);
    r.c.stop();
  }
});

test("speaker answers that arrive after the note was left are dropped", async () => {
  const r = new Rig({
    notes_index: [{ id: "m1", title: "Old", started_at: 5 }],
    notes_get: { id: "m1", title: "Old", started_at: 5, duration_ms: 1000, segments: [] },
    notes_speakers: HOLD,
    notes_participants: HOLD,
  });
  r.c.start();
  await flush();
  await r.c.open("m1");
  r.c.back();
  await r.release("notes_speakers", [{ slot: 1, label: "Ada" }]);
  await r.release("notes_participants", ["Bob"]);
  await r.c.open("m1");
  assert.deepEqual([r.c.state.note.speakers, r.c.state.note.participants], [[], []]);
  r.c.stop();
});

test("library: delete asks with the title and reloads; open falls back to the entry; reloads keep the selection", async () => {
  const index = [
    { id: "a", title: "Plan \"Q1\"", started_at: 5, summary: { overview: "the plan" }, pending: true },
    { id: "b", title: "", started_at: 4, summary: null },
  ];
  const r = new Rig({ notes_index: index, notes_delete: null });
  r.answers.notes_get = () => {
    throw "no such note";
  };
  r.c.start();
  await flush();
  r.c.select("b");
  r.confirmAnswer = false;
  await r.c.deleteEntry("b");
  r.confirmAnswer = true;
  await r.c.deleteEntry("a");
  assert.deepEqual(r.confirms, [
    "Delete \"Untitled note\"? The transcript and summary go with it.",
    "Delete \"Plan \"Q1\"\"? The transcript and summary go with it.",
  ]);
  assert.deepEqual(r.calls.filter((c) => c.name === "notes_delete").map((c) => c.args), [{ id: "a" }]);
  assert.equal(r.c.state.library.selected, "b");
  r.answers.notes_index = () => [index[0]];
  r.emit("notes:updated", null);
  await flush();
  assert.equal(r.c.state.library.selected, "a");

  await r.c.open("a");
  const n = r.c.state.note;
  assert.deepEqual([r.c.state.face, n.title, n.summary?.overview, n.lines.length], ["note", "Plan \"Q1\"", "the plan", 0]);
  r.c.stop();
});

test("names are saved one call after another with new person ids; a failure keeps the rest unsent", async () => {
  const r = new Rig({
    notes_index: [{ id: "m1", title: "x", started_at: 5 }],
    notes_get: { id: "m1", title: "x", started_at: 5, duration_ms: 1000, segments: [] },
    notes_speakers: [{ slot: 1, label: "Speaker 1" }, { slot: 2, label: "Ada", person_id: "p_ada" }],
    notes_name_speaker: HOLD,
  });
  r.c.start();
  await flush();
  await r.c.open("m1");
  await flush();
  const saving = r.c.saveNames([
    { slot: 1, name: " Carol ", picked: null },
    { slot: 2, name: "", picked: null },
    { slot: 3, name: "Dave", picked: { id: null, name: "Dave" } },
    { slot: 4, name: "Ada", picked: { id: "p_ada", name: "Ada" } },
  ]);
  await flush();
  const sent = () => r.calls.filter((c) => c.name === "notes_name_speaker").map((c) => c.args);
  assert.equal(sent().length, 1, "the second waits for the first");
  for (let i = 0; i < 3; i++) await r.release("notes_name_speaker", [{ slot: 1, label: `step ${i}` }]);
  await r.release("notes_name_speaker", [{ slot: 1, label: "Carol", person_id: "p_1_1766000000123" }]);
  assert.equal(await saving, null);
  assert.deepEqual(sent(), [
    { id: "m1", slot: 1, personId: "p_1_1766000000123", name: "Carol" },
    { id: "m1", slot: 2, personId: "", name: "" },
    { id: "m1", slot: 3, personId: "p_3_1766000000123", name: "Dave" },
    { id: "m1", slot: 4, personId: "p_ada", name: "Ada" },
  ]);
  assert.deepEqual(r.c.state.note.speakers.map((s) => s.label), ["Carol"]);

  const failing = r.c.saveNames([
    { slot: 1, name: "A", picked: null },
    { slot: 2, name: "B", picked: null },
  ]);
  await flush();
  await r.release("notes_name_speaker", "meeting not found", true);
  assert.equal(await failing, "meeting not found");
  assert.equal(sent().length, 5);
  assert.deepEqual(r.c.state.note.speakers.map((s) => s.label), ["Carol"]);
  r.c.stop();
});
