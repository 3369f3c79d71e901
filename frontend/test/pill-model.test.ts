// The dictation pill's behaviour without a page: its events, the timers that
// bring it back to rest, and the commands its actions send, on a hand-driven
// clock.

import { test } from "node:test";
import assert from "node:assert/strict";
import { ManualClock } from "../src/clock.ts";
import {
  PILL_EVENTS,
  PillController,
  isHoverMode,
  type LearningItem,
  type PillDeps,
  type PillState,
} from "../src/pill/model.ts";
import { flush } from "./fake-bridge.ts";

type Reply = { value: unknown } | { error: string } | { hold: true };

class Rig {
  clock = new ManualClock(1000);
  calls: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
  emitted: Array<{ event: string; payload: unknown }> = [];
  listened: string[] = [];
  chimes: string[] = [];
  copied: string[] = [];
  replies: Record<string, Reply> = {};
  held: Record<string, Array<(r: { value: unknown } | { error: string }) => void>> = {};
  /** Every step of the commands and the event, in order. */
  log: string[] = [];
  c: PillController;

  constructor(replies: Record<string, Reply> = {}) {
    this.replies = replies;
    const deps: PillDeps = {
      clock: this.clock,
      invoke: (cmd, args) => {
        this.calls.push({ cmd, args });
        this.log.push(cmd);
        const r = this.replies[cmd];
        const settle = (x: Reply): Promise<unknown> =>
          "error" in x ? Promise.reject(x.error) : Promise.resolve("value" in x ? x.value : null);
        if (!r) return Promise.resolve(null);
        if ("hold" in r) return new Promise((res) => (this.held[cmd] ??= []).push((x) => res(settle(x))));
        return settle(r);
      },
      emit: (event, payload) => {
        this.emitted.push({ event, payload });
        this.log.push(`emit ${event}`);
        return Promise.resolve();
      },
      listen: (event, _handler, signal) => {
        this.listened.push(event);
        signal.addEventListener("abort", () => (this.listened = this.listened.filter((e) => e !== event)));
        return Promise.resolve(() => {});
      },
      chimes: {
        playStart: () => this.chimes.push("start"),
        playStop: () => this.chimes.push("stop"),
      },
      copyText: (text) => {
        this.copied.push(text);
        return Promise.resolve();
      },
    };
    this.c = new PillController(deps);
    this.c.start();
  }

  get s(): PillState {
    return this.c.state;
  }

  on(event: string, payload: unknown = null): this {
    this.c.handle(event, payload);
    return this;
  }

  args(cmd: string): Array<Record<string, unknown> | undefined> {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Releases the oldest held call of `cmd`. */
  async release(cmd: string, reply: { value: unknown } | { error: string }): Promise<void> {
    const next = this.held[cmd]?.shift();
    assert.ok(next, `no held call of ${cmd}`);
    next(reply);
    await flush();
  }
}

test("start: listens to the pill's events, sends the first size, reads the dictation key", async () => {
  const rig = new Rig({ get_settings: { value: { hotkeys: { dictate: "right_opt" } } } });
  assert.deepEqual(rig.listened, [...PILL_EVENTS]);
  assert.deepEqual(rig.calls.slice(0, 2), [{ cmd: "expand_pill", args: { expanded: false } }, { cmd: "get_settings", args: undefined }]);
  assert.equal(rig.s.dictationKey, "fn");
  await flush();
  assert.equal(rig.s.dictationKey, "right_opt");

  for (const settings of [{ error: "no settings" }, { value: { hotkeys: {} } }, { value: null }] as Reply[]) {
    const other = new Rig({ get_settings: settings });
    await flush();
    assert.equal(other.s.dictationKey, "fn");
  }

  rig.c.stop();
  assert.deepEqual(rig.listened, [], "stopping removes every listener");
});

test("events set the pill's state", () => {
  type Case = [name: string, steps: Array<[string, unknown?]>, expect: Partial<PillState>];
  const cls = { intent: "execute", reason: "acts", confidence: 0.9, source: "model", elapsed_ms: 4 };
  const cases: Case[] = [
    ["dictation starts", [["dictation:start"]], { state: "listening", detail: "", acting: false }],
    ["command starts", [["command:start"]], { state: "listening" }],
    ["hands-free starts", [["handsfree:start"]], { state: "listening", acting: true }],
    ["dictation stops", [["dictation:start"], ["dictation:stop"]], { state: "transcribing" }],
    ["command stops", [["command:start"], ["command:stop"]], { state: "transcribing" }],
    ["hands-free stops, still acting", [["handsfree:start"], ["handsfree:stop"]], { state: "transcribing", acting: true }],
    ["state with detail", [["pill:state", { state: "polishing", detail: "tidy" }]], { state: "polishing", detail: "tidy" }],
    ["null detail", [["pill:state", { state: "polishing", detail: "x" }], ["pill:state", { state: "polishing", detail: null }]], { detail: "" }],
    ["missing detail", [["pill:state", { state: "error", detail: "x" }], ["pill:state", { state: "transcribing" }]], { detail: "" }],
    ["unknown state kept", [["pill:state", { state: "confirm", detail: "say it" }]], { state: "confirm", detail: "say it" }],
    ["a state without a name is ignored", [["pill:state", { detail: "x" }], ["pill:state", null]], { state: "idle", detail: "" }],
    ...(["applied", "error", "nospeech", "idle"].map((end) => [
      `${end} ends acting`,
      [["handsfree:start"], ["pill:state", { state: end, detail: "" }]],
      { state: end, acting: false },
    ]) as Case[]),
    ["polishing keeps acting", [["handsfree:start"], ["pill:state", { state: "polishing", detail: "" }]], { acting: true }],
    [
      "result",
      [["dictation:result", { raw: "a b", polished: "A b.", degraded: true }]],
      { raw: "a b", polished: "A b.", degraded: true, feedback: null },
    ],
    ["result without degraded", [["dictation:result", { raw: "a", polished: "a" }]], { degraded: false }],
    ["edge left", [["pill:edge", { edge: "left" }]], { edge: "left" }],
    ["edge right then bottom", [["pill:edge", { edge: "right" }], ["pill:edge", { edge: "bottom" }]], { edge: "bottom" }],
    ["odd edge ignored", [["pill:edge", { edge: "right" }], ["pill:edge", { edge: "top" }], ["pill:edge", {}]], { edge: "right" }],
    ["cursor over", [["pill:cursor", { over: true }]], { hovered: true }],
    ["cursor away", [["pill:cursor", { over: true }], ["pill:cursor", { over: false }]], { hovered: false }],
    ["notes recording", [["notes:recording", { active: true }]], { notesActive: true }],
    ["classification", [["intent:classified", cls]], { classification: { intent: "execute", reason: "acts", confidence: 0.9, source: "model" } }],
    [
      "start clears detail, classification, panel and suggestion",
      [
        ["pill:state", { state: "error", detail: "boom" }],
        ["intent:classified", cls],
        ["language:suggest", { detected: "de", detected_name: "German" }],
        ["dictation:start"],
      ],
      { state: "listening", detail: "", classification: null, suggestion: null, expanded: false },
    ],
    [
      "start keeps the microphone offer and the learning item",
      [
        ["mic:available", { name: "USB", current: "", devices: [] }],
        ["dictionary:learning", { id: "w1", from: "a", to: "b", window_ms: 5000 }],
        ["command:start"],
      ],
      { state: "listening" },
    ],
  ];
  for (const [name, steps, expect] of cases) {
    const rig = new Rig();
    for (const [event, payload] of steps) rig.on(event, payload);
    const got = Object.fromEntries(Object.keys(expect).map((k) => [k, rig.s[k as keyof PillState]]));
    assert.deepEqual(got, expect, name);
  }
});

test("offers and the learning item follow their events", () => {
  const rig = new Rig();
  rig.on("language:suggest", { detected: "de", detected_name: "German" });
  assert.deepEqual(rig.s.suggestion, { detected: "de", detected_name: "German" });
  rig.on("mic:available", {
    name: "USB Mic",
    current: "Built-in",
    devices: [{ name: "Built-in", is_default: true }, { name: "USB Mic" }, { nope: 1 }],
  });
  assert.deepEqual(rig.s.mic, {
    name: "USB Mic",
    current: "Built-in",
    devices: [
      { name: "Built-in", is_default: true },
      { name: "USB Mic", is_default: false },
    ],
  });
  rig.on("mic:available", { name: "Headset" });
  assert.deepEqual(rig.s.mic, { name: "Headset", current: "", devices: [] });

  rig.on("notes:recording", { active: true });
  rig.c.stopNotes();
  assert.equal(rig.s.stoppingNotes, true);
  rig.on("notes:recording", { active: false });
  assert.deepEqual([rig.s.notesActive, rig.s.stoppingNotes], [false, false]);
});

test("a learned word: phase by id, dropped 2,400 ms after it was learned", () => {
  const rig = new Rig();
  rig.on("dictionary:learning", { id: "w1", from: "kubernetis", to: "Kubernetes", window_ms: 6000 });
  assert.deepEqual(rig.s.learning, { id: "w1", from: "kubernetis", to: "Kubernetes", window_ms: 6000, phase: "learning", since: 1000 });
  assert.equal(isHoverMode({ ...rig.s, hovered: true }), false, "no quick actions over a learning item");

  rig.on("dictionary:learned", { id: "w2" });
  rig.on("dictionary:learn_cancelled", { id: "w2" });
  assert.equal(rig.s.learning?.phase, "learning", "another id changes nothing");
  rig.clock.advance(60_000);
  assert.equal(rig.s.learning?.phase, "learning", "a word being learned has no timer of its own");

  rig.on("dictionary:learned", { id: "w1" });
  assert.equal(rig.s.learning?.phase, "learned");
  rig.clock.advance(2399);
  assert.ok(rig.s.learning);
  rig.clock.advance(1);
  assert.equal(rig.s.learning, null);

  // A new word that arrives while the learned one is shown is not dropped with it.
  rig.on("dictionary:learning", { id: "w3", from: "a", to: "b", window_ms: 1000 });
  rig.on("dictionary:learned", { id: "w3" });
  rig.clock.advance(1000);
  rig.on("dictionary:learning", { id: "w4", from: "c", to: "d", window_ms: 1000 });
  rig.clock.advance(5000);
  assert.equal((rig.s.learning as LearningItem | null)?.id, "w4");

  rig.on("dictionary:learn_cancelled", { id: "w4" });
  assert.equal(rig.s.learning, null);

  // Undo tells the program and drops the item at once.
  rig.on("dictionary:learning", { id: 7, from: "x", to: "y", window_ms: 1000 });
  rig.c.undoLearn();
  assert.deepEqual(rig.args("undo_learn"), [{ id: 7 }]);
  assert.equal(rig.s.learning, null);
});

test("a finished take returns to rest after its delay unless hovered or expanded", () => {
  for (const [state, delay] of [
    ["applied", 3500],
    ["error", 4200],
    ["nospeech", 2600],
  ] as const) {
    const rig = new Rig();
    rig.on("pill:state", { state, detail: "d" });
    rig.clock.advance(delay - 1);
    assert.equal(rig.s.state, state, `${state} still shown at ${delay - 1} ms`);
    rig.clock.advance(1);
    assert.deepEqual([rig.s.state, rig.s.detail, rig.s.expanded], ["idle", "", false], `${state} rests at ${delay} ms`);
  }

  // Hovering stops the clock; leaving starts the whole delay again.
  const rig = new Rig();
  rig.on("pill:state", { state: "applied", detail: "hello" });
  rig.clock.advance(3000);
  rig.on("pill:cursor", { over: true });
  rig.clock.advance(60_000);
  assert.equal(rig.s.state, "applied", "a hovered pill never rests on its own");
  rig.on("pill:cursor", { over: false });
  rig.clock.advance(3499);
  assert.equal(rig.s.state, "applied");
  rig.clock.advance(1);
  assert.equal(rig.s.state, "idle");

  // A new state cancels the old timer and starts its own.
  const next = new Rig();
  next.on("pill:state", { state: "nospeech", detail: "" });
  next.clock.advance(2000);
  next.on("pill:state", { state: "error", detail: "x" });
  next.clock.advance(4199);
  assert.equal(next.s.state, "error");
  next.clock.advance(1);
  assert.equal(next.s.state, "idle");

  // States that are not finished takes stay.
  const busy = new Rig();
  busy.on("pill:state", { state: "applied", detail: "" }).on("pill:state", { state: "polishing", detail: "" });
  busy.clock.advance(60_000);
  assert.equal(busy.s.state, "polishing");
  assert.equal(busy.clock.pending(), 0);
});

test("an open changes panel closes 15 s after the pointer left it, never while hovered", () => {
  const rig = new Rig();
  rig.on("dictation:result", { raw: "a b", polished: "A b" }).on("pill:state", { state: "applied", detail: "A b" });
  rig.on("pill:cursor", { over: true });
  rig.c.openChanges();
  assert.equal(rig.s.expanded, true);
  rig.clock.advance(100_000);
  assert.equal(rig.s.expanded, true, "hovered and expanded: stays");

  rig.on("pill:cursor", { over: false });
  rig.clock.advance(10_000);
  rig.on("pill:state", { state: "applied", detail: "again" });
  rig.clock.advance(4_999);
  assert.deepEqual([rig.s.expanded, rig.s.state], [true, "applied"], "no 3.5 s rest while expanded; a new state does not restart the 15 s");
  rig.clock.advance(1);
  assert.deepEqual([rig.s.expanded, rig.s.state, rig.s.detail], [false, "idle", ""]);

  // Pointer back in and out again: 15 s from the last change.
  const again = new Rig();
  again.c.openChanges();
  again.clock.advance(14_000);
  again.on("pill:cursor", { over: true }).on("pill:cursor", { over: false });
  again.clock.advance(14_999);
  assert.equal(again.s.expanded, true);
  again.clock.advance(1);
  assert.equal(again.s.expanded, false);

  // Closing the panel by hand cancels its timer; an applied state then rests on its own delay.
  const closed = new Rig();
  closed.on("pill:state", { state: "applied", detail: "" });
  closed.c.openChanges();
  closed.clock.advance(1000);
  closed.c.closeChanges();
  closed.clock.advance(3499);
  assert.equal(closed.s.state, "applied");
  closed.clock.advance(1);
  assert.equal(closed.s.state, "idle");
});

test("every change of expanded is sent, and only changes", () => {
  const rig = new Rig();
  rig.c.openChanges();
  rig.c.openChanges();
  rig.c.closeChanges();
  rig.c.openChanges();
  rig.on("dictation:start"); // closes it
  rig.on("dictation:start");
  assert.deepEqual(rig.args("expand_pill"), [
    { expanded: false },
    { expanded: true },
    { expanded: false },
    { expanded: true },
    { expanded: false },
  ]);
});

test("start and stop chimes", () => {
  const rig = new Rig();
  rig.on("dictation:start").on("dictation:stop").on("command:start").on("command:stop");
  rig.on("handsfree:start").on("handsfree:stop").on("pill:state", { state: "applied", detail: "" });
  assert.deepEqual(rig.chimes, ["start", "stop", "start", "stop", "start", "stop"]);
});

test("actions send their commands", async () => {
  const rig = new Rig({ show_main: { error: "no main window" } });
  rig.c.toggleDictation();
  rig.c.openMain("notetaker");
  await flush();
  assert.deepEqual(rig.log.slice(-3), ["toggle_dictation", "show_main", "emit pill:open"], "pill:open follows show_main, even a failed one");
  assert.deepEqual(rig.emitted, [{ event: "pill:open", payload: { where: "notetaker" } }]);

  rig.on("dictation:result", { raw: "hi there", polished: "Hi there." });
  rig.c.giveFeedback("up");
  rig.c.giveFeedback("down");
  assert.equal(rig.s.feedback, "down");
  assert.deepEqual(rig.args("record_feedback"), [
    { value: "up", text: "Hi there." },
    { value: "down", text: "Hi there." },
  ]);
  rig.on("dictation:result", { raw: "x", polished: "y" });
  assert.equal(rig.s.feedback, null, "a new result clears the feedback");
  rig.c.copyPolished();
  rig.c.regenerate();
  assert.deepEqual(rig.copied, ["y"]);
  assert.equal(rig.args("regenerate").length, 1);

  rig.on("language:suggest", { detected: "fr", detected_name: "French" });
  rig.c.addSuggestedLanguage();
  rig.on("language:suggest", { detected: "it", detected_name: "Italian" });
  rig.c.dismissSuggestedLanguage();
  assert.deepEqual(rig.args("add_input_language"), [{ code: "fr" }]);
  assert.deepEqual(rig.args("dismiss_language_suggestion"), [undefined]);
  assert.equal(rig.s.suggestion, null);

  const mic = { name: "USB Mic", current: "Built-in", devices: [{ name: "Built-in", is_default: true }] };
  rig.on("mic:available", mic);
  rig.c.useNewMic();
  rig.on("mic:available", mic);
  rig.c.keepCurrentMic();
  rig.on("mic:available", { ...mic, current: "" });
  rig.c.keepCurrentMic();
  rig.on("mic:available", mic);
  rig.c.chooseMic("");
  assert.deepEqual(rig.args("set_input_device"), [{ name: "USB Mic" }, { name: "" }]);
  assert.deepEqual(rig.args("keep_input_device"), [
    { declined: "USB Mic", keep: "Built-in" },
    { declined: "USB Mic", keep: "" },
  ]);
  assert.equal(rig.s.mic, null);
});

test("stopping the meeting recording: one request at a time, a failure allows another", async () => {
  const rig = new Rig({ notes_stop: { hold: true } });
  rig.on("notes:recording", { active: true });
  rig.c.stopNotes();
  rig.c.stopNotes();
  assert.equal(rig.args("notes_stop").length, 1);
  assert.equal(rig.s.stoppingNotes, true);
  await rig.release("notes_stop", { error: "not recording" });
  assert.equal(rig.s.stoppingNotes, false);
  rig.c.stopNotes();
  await rig.release("notes_stop", { value: null });
  assert.equal(rig.s.stoppingNotes, true, "success waits for the recording to report its end");
});

test("language panel: reads the languages, removes them, sends the last one to the main window", async () => {
  const rig = new Rig({
    get_settings: { value: { languages: { languages: ["en", "de", "tlh"] } } },
    get_languages: { value: [["en", "English"], ["de", "German"], ["fr", "French"]] },
  });
  rig.c.togglePanel("language");
  assert.equal(rig.s.openPanel, "language");
  assert.equal(rig.s.panelLanguages, null, "nothing listed before the answers");
  await flush();
  assert.deepEqual(rig.s.panelLanguages, [
    { code: "en", name: "English" },
    { code: "de", name: "German" },
    { code: "tlh", name: "tlh" },
  ]);

  rig.c.removeLanguage("de");
  rig.c.removeLanguage("tlh");
  assert.deepEqual(rig.args("set_input_languages"), [{ codes: ["en", "tlh"] }, { codes: ["en"] }]);
  assert.deepEqual(rig.s.panelLanguages, [{ code: "en", name: "English" }]);

  rig.c.removeLanguage("en");
  await flush();
  assert.equal(rig.args("set_input_languages").length, 2, "the last language is not removed here");
  assert.equal(rig.s.openPanel, null);
  assert.deepEqual(rig.emitted.at(-1), { event: "pill:open", payload: { where: "languages" } });

  // A second press of the toggle closes the panel; answers that come after are dropped.
  const slow = new Rig({ get_settings: { hold: true }, get_languages: { value: [] } });
  await slow.release("get_settings", { value: {} });
  slow.c.togglePanel("language");
  slow.c.togglePanel("language");
  assert.equal(slow.s.openPanel, null);
  await slow.release("get_settings", { value: { languages: { languages: ["en"] } } });
  assert.equal(slow.s.panelLanguages, null);
  slow.c.togglePanel("meetings");
  assert.equal(slow.s.openPanel, "meetings");
  slow.c.togglePanel("language");
  slow.c.togglePanel("language");
  slow.c.togglePanel("language");
  await slow.release("get_settings", { value: { languages: { languages: ["de"] } } });
  assert.equal(slow.s.panelLanguages, null, "the answer to an earlier opening is dropped");
  await slow.release("get_settings", { value: { languages: { languages: [] } } });
  assert.deepEqual(slow.s.panelLanguages, [], "an empty list is a list");

  // Panel buttons that lead to the main window close the panel.
  rig.c.togglePanel("meetings");
  rig.c.openMainFromPanel("connectors");
  await flush();
  assert.equal(rig.s.openPanel, null);
  assert.deepEqual(rig.emitted.at(-1), { event: "pill:open", payload: { where: "connectors" } });
});

test("hover mode: pointer over an idle or listening pill with nothing else to show", () => {
  const rig = new Rig();
  const hover = () => isHoverMode(rig.s);
  assert.equal(hover(), false);
  rig.on("pill:cursor", { over: true });
  assert.equal(hover(), true);
  rig.on("dictation:start");
  assert.equal(hover(), true);
  rig.on("dictation:stop");
  assert.equal(hover(), false);
  rig.on("pill:state", { state: "idle", detail: "" });
  assert.equal(hover(), true);
  rig.c.openChanges();
  assert.equal(hover(), false);
  rig.c.closeChanges();
  rig.on("language:suggest", { detected: "de", detected_name: "German" });
  assert.equal(hover(), false);
  rig.c.dismissSuggestedLanguage();
  rig.on("mic:available", { name: "USB", current: "", devices: [] });
  assert.equal(hover(), false);
});
