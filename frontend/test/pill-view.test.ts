// The dictation pill in a real browser engine at its window's size, with a
// fake program behind the bridge and the page's clock driven by hand.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type OpenOptions, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const W = 480;
const H = 260;

const SETTINGS = {
  hotkeys: { dictate: "right_opt", command: "none", edit: "none", handsfree: "none" },
  languages: { languages: ["en", "de"], output_default: "", output_by_mode: {} },
};
const LANGUAGES = [
  ["en", "English"],
  ["de", "German"],
  ["fr", "French"],
];

async function openPill(opts: OpenOptions = {}): Promise<ViewPage> {
  return h.open({
    ...opts,
    replies: { get_settings: { value: SETTINGS }, get_languages: { value: LANGUAGES }, ...opts.replies },
  });
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

type Box = { x: number; y: number; w: number; h: number };

async function box(v: ViewPage, selector: string): Promise<Box> {
  return v.page.locator(selector).evaluate((el) => {
    const b = el.getBoundingClientRect();
    return { x: b.x, y: b.y, w: b.width, h: b.height };
  });
}

const pillText = (v: ViewPage) => v.page.locator(".pill").evaluate((el) => el.textContent ?? "");
const hitAreas = async (v: ViewPage) => (await v.calls("set_pill_hit_areas")).map((c) => c.args.rects as Box[]);

test("first render: the size is sent, then the hit areas, once for the same boxes", async () => {
  const v = await openPill();
  const calls = await v.calls();
  assert.deepEqual(calls[0], { cmd: "expand_pill", args: { expanded: false } });
  let sent = await hitAreas(v);
  assert.equal(sent.length, 1);
  // The resting pill: 22 px high, centred, 14 px above the bottom.
  const [rest] = sent[0]!;
  assert.equal(sent[0]!.length, 1);
  assert.equal(rest!.h, 22);
  assert.equal(rest!.y + rest!.h, H - 14);
  assert.ok(Math.abs(rest!.x + rest!.w / 2 - W / 2) < 0.5);

  // Frames that measure the same boxes send nothing.
  await v.tick(2000);
  assert.equal((await hitAreas(v)).length, 1);
  // A render that changes a watched item but no box sends nothing either.
  await v.emit("dictation:result", { raw: "a", polished: "a", degraded: true });
  await v.tick(600);
  assert.equal((await hitAreas(v)).length, 1);

  // Hover: the hint and the quick actions; the list is sent again.
  await v.emit("pill:cursor", { over: true });
  await v.tick(600);
  sent = await hitAreas(v);
  assert.equal(sent.length, 2);
  const [hint, pill] = sent[1]!;
  assert.deepEqual(hint, await box(v, ".pill-hint"));
  assert.deepEqual(pill, await box(v, ".pill"));
  assert.equal(pill!.h, 38);
  assert.equal(hint!.y + hint!.h + 10, pill!.y, "10 px apart");

  // A resize of the window moves the boxes: measured and sent at once.
  await v.page.setViewportSize({ width: W, height: 560 });
  await v.settle();
  // The browser reports the new size in a frame of its own, which a loaded
  // machine may deliver after the settle: wait for it, a few seconds at most.
  for (let i = 0; i < 50 && (await hitAreas(v)).length < 3; i++) {
    await new Promise((r) => setTimeout(r, 100));
    await v.settle();
  }
  sent = await hitAreas(v);
  assert.equal(sent.length, 3);
  assert.equal(sent[2]![1]!.y, pill!.y + 300);
  await v.tick(1000);
  assert.equal((await hitAreas(v)).length, 3);
  await done(v);
});

test("the dock at each edge, with the pill's sizes", async () => {
  const v = await openPill();
  // [edge, what the pill shows, expected pill box test]
  const shapes: Array<[string, () => Promise<void>, number]> = [
    ["resting", async () => {}, 22],
    ["listening", () => v.emit("dictation:start"), 34],
    ["quick actions", () => v.emit("pill:cursor", { over: true }), 38],
  ];
  for (const edge of ["bottom", "left", "right"]) {
    await v.emit("pill:edge", { edge });
    for (const [name, show, size] of shapes) {
      await v.emit("pill:state", { state: "idle", detail: null });
      await v.emit("pill:cursor", { over: false });
      await show();
      const b = await box(v, ".pill");
      const where = `${edge}, ${name}`;
      if (edge === "bottom") {
        assert.equal(b.h, size, where);
        assert.equal(b.y + b.h, H - 14, where);
        assert.ok(Math.abs(b.x + b.w / 2 - W / 2) < 0.5, where);
      } else {
        assert.equal(b.w, size === 22 ? 22 : 38, where);
        assert.ok(b.h > b.w, `${where}: upright`);
        assert.equal(edge === "left" ? b.x : W - (b.x + b.w), 10, where);
      }
    }
  }
  // Odd edges are ignored.
  await v.emit("pill:edge", { edge: "top" });
  assert.equal(await v.page.locator(".pill-dock").getAttribute("class"), "view-pill pill-dock edge-right");

  // At a side the column is centred vertically: the hint sits above the pill.
  await v.emit("pill:state", { state: "idle", detail: null });
  await v.emit("pill:cursor", { over: true });
  const hint = await box(v, ".pill-hint");
  const pill = await box(v, ".pill");
  assert.ok(Math.abs((hint.y + pill.y + pill.h) / 2 - H / 2) < 1);
  assert.equal(hint.x + hint.w, W - 10, "aligned to the right side");
  await done(v);
});

test("what the pill says for each state", async () => {
  const v = await openPill();
  type Case = [name: string, events: Array<[string, unknown?]>, text: string];
  const cases: Case[] = [
    ["listening", [["dictation:start"]], ""],
    ["hands-free listening", [["handsfree:start"]], "Action"],
    ["transcribing", [["dictation:start"], ["dictation:stop"]], "Transcribing"],
    ["polishing", [["pill:state", { state: "polishing", detail: null }]], "Polishing"],
    ["correcting", [["pill:state", { state: "polishing", detail: "correcting" }]], "Correcting"],
    ["rewriting", [["pill:state", { state: "polishing", detail: "rewriting" }]], "Rewriting"],
    ["regenerating", [["pill:state", { state: "polishing", detail: "regenerating" }]], "Regenerating"],
    ["tidy", [["pill:state", { state: "polishing", detail: "tidy" }]], "Tidying"],
    ["a profile", [["pill:state", { state: "polishing", detail: "email" }]], "Using Email"],
    ["applied", [["pill:state", { state: "applied", detail: "Hello." }]], "✓Done"],
    [
      "applied offline",
      [["dictation:result", { raw: "x", polished: "x", degraded: true }], ["pill:state", { state: "applied", detail: "x" }]],
      "✓Done · offline cleanup",
    ],
    ["noise", [["pill:state", { state: "nospeech", detail: "noise" }]], "I only heard background noise — try speaking a little closer."],
    ["silence", [["pill:state", { state: "nospeech", detail: null }]], "Try to speak something — I couldn’t hear anything."],
    ["error", [["pill:state", { state: "error", detail: "No connection — check your network and try again" }]], "!No connection — check your network and try again"],
    ["error without detail", [["pill:state", { state: "error", detail: null }]], "!"],
    [
      "lane badge after listening",
      [["intent:classified", { intent: "mixed", confidence: 0.5, source: "heuristic", reason: "r" }], ["pill:state", { state: "polishing", detail: "" }]],
      "PolishingGather + write",
    ],
    ["no lane badge while listening", [["dictation:start"], ["intent:classified", { intent: "memory", confidence: 1, source: "model", reason: "r" }]], ""],
    ["no badge for write", [["intent:classified", { intent: "write", confidence: 1, source: "model", reason: "r" }], ["pill:state", { state: "applied", detail: "" }]], "✓Done"],
    ...([
      ["execute", "Action"],
      ["control", "Undo"],
      ["memory", "Remember"],
    ].map(([intent, label]) => [
      `lane ${intent}`,
      [["pill:state", { state: "error", detail: "" }], ["intent:classified", { intent, confidence: 0.9, source: "model", reason: "r" }]],
      "!" + label,
    ]) as Case[]),
  ];
  for (const [name, events, text] of cases) {
    await v.emit("dictation:result", { raw: "", polished: "" });
    await v.emit("pill:state", { state: "idle", detail: null });
    await v.emit("intent:classified", null);
    await v.emit("pill:cursor", { over: false });
    for (const [event, payload] of events) await v.emit(event, payload);
    assert.equal(await pillText(v), text, name);
  }

  // The wave of a running take, with a stop button in hover mode.
  await v.emit("dictation:start");
  assert.equal(await v.page.locator(".pill .pill-wave i").count(), 13);
  assert.equal(await v.page.getByRole("button", { name: "Stop dictation" }).count(), 0);
  await v.emit("pill:cursor", { over: true });
  assert.equal(await v.page.locator(".pill-hint").textContent(), "Listening…");
  const stop = v.page.getByRole("button", { name: "Stop dictation" });
  assert.equal(await stop.getAttribute("title"), "Stop dictation");
  await v.clearCalls();
  await stop.click();
  assert.deepEqual(await v.calls(), [{ cmd: "toggle_dictation", args: {} }]);

  // The badges' tooltips.
  await v.emit("pill:cursor", { over: false });
  await v.emit("handsfree:start");
  assert.equal(await v.page.getByText("Action", { exact: true }).getAttribute("title"), "This will act on a connected tool");
  await v.emit("pill:state", { state: "applied", detail: "" });
  await v.emit("intent:classified", { intent: "control", confidence: 0.874, source: "model", reason: "asks to undo", elapsed_ms: 3 });
  assert.equal(await v.page.locator(".pill-lane").getAttribute("title"), "asks to undo · 87% via model");
  await done(v);
});

test("a finished take rests after its delay; a hovered pill stays until the pointer leaves", async () => {
  const v = await openPill();
  for (const [state, delay] of [
    ["applied", 3500],
    ["error", 4200],
    ["nospeech", 2600],
  ] as const) {
    await v.emit("pill:state", { state, detail: "said" });
    await v.tick(delay - 1);
    assert.notEqual(await pillText(v), "", `${state} at ${delay - 1} ms`);
    await v.tick(1);
    assert.equal(await v.page.locator(".pill.is-resting").count(), 1, `${state} rests at ${delay} ms`);
  }

  await v.emit("pill:state", { state: "applied", detail: "Hello." });
  await v.tick(1000);
  await v.emit("pill:cursor", { over: true });
  await v.tick(30_000);
  assert.equal(await pillText(v), "✓Done");
  await v.emit("pill:cursor", { over: false });
  await v.tick(3499);
  assert.equal(await pillText(v), "✓Done");
  await v.tick(1);
  assert.equal(await v.page.locator(".pill.is-resting").count(), 1);
  await done(v);
});

test("changes panel: two changes, its actions, its own rest after 15 s", async () => {
  const v = await openPill({
    initScript: `window.__copied = []; Object.defineProperty(navigator, "clipboard", { value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });`,
  });
  await v.emit("dictation:result", { raw: "hey there how are you", polished: "Hey, there. how are you?", degraded: false });
  await v.emit("pill:state", { state: "applied", detail: "Hey, there. how are you?" });
  await v.clearCalls();
  await v.page.getByRole("button", { name: "See changes" }).click();
  await v.settle();
  assert.deepEqual((await v.calls("expand_pill")).map((c) => c.args), [{ expanded: true }]);
  assert.equal(await v.page.getByRole("button", { name: "See changes" }).count(), 0, "not offered while open");

  const panel = v.page.locator(".pill-changes");
  assert.equal(await panel.locator(".changes-count").textContent(), "2 Changes");
  assert.deepEqual(await panel.locator(".changes-undo kbd").allTextContents(), ["⌘", "Z"]);
  assert.equal(await panel.locator(".changes-undo").textContent(), "⌘Z to Undo");
  assert.equal(await panel.locator(".changes-text").textContent(), "hey there Hey, there. how are you you?");
  assert.deepEqual(await panel.locator("del").allTextContents(), ["hey there", "you"]);
  assert.deepEqual(await panel.locator("ins").allTextContents(), ["Hey, there.", "you?"]);
  const close = panel.getByRole("button", { name: "Close" });
  assert.equal(await close.textContent(), "✕");
  assert.equal(await close.getAttribute("title"), "Close");
  // The panel is a hit area above the pill.
  await v.tick(600);
  const rects = (await hitAreas(v)).at(-1)!;
  assert.deepEqual(rects[0], await box(v, ".pill-changes"));

  await v.clearCalls();
  await panel.getByRole("button", { name: "Good" }).click();
  await panel.getByRole("button", { name: "Bad" }).click();
  await panel.getByRole("button", { name: "Copy" }).click();
  await panel.getByRole("button", { name: "Regenerate" }).click();
  await v.settle();
  const sent = (await v.calls()).filter((c) => c.cmd !== "set_pill_hit_areas");
  assert.deepEqual(sent, [
    { cmd: "record_feedback", args: { value: "up", text: "Hey, there. how are you?" } },
    { cmd: "record_feedback", args: { value: "down", text: "Hey, there. how are you?" } },
    { cmd: "regenerate", args: {} },
  ]);
  assert.deepEqual(await v.page.evaluate(() => (window as unknown as { __copied: string[] }).__copied), ["Hey, there. how are you?"]);
  assert.equal(await panel.getByRole("button", { name: "Bad" }).getAttribute("aria-pressed"), "true");
  assert.equal(await panel.getByRole("button", { name: "Good" }).getAttribute("aria-pressed"), "false");

  await v.clearCalls();
  await close.click();
  await v.settle();
  assert.deepEqual((await v.calls("expand_pill")).map((c) => c.args), [{ expanded: false }]);
  assert.equal(await v.page.getByRole("button", { name: "See changes" }).count(), 1);

  // Open and left alone: back to rest 15 s later, not 3.5 s.
  await v.page.getByRole("button", { name: "See changes" }).click();
  await v.settle();
  await v.tick(14_999);
  assert.equal(await panel.count(), 1);
  await v.tick(1);
  assert.equal(await panel.count(), 0);
  assert.equal(await v.page.locator(".pill.is-resting").count(), 1);

  // The same words, only spaced differently: nothing to see.
  await v.emit("dictation:result", { raw: "same  words", polished: "same words", degraded: false });
  await v.emit("pill:state", { state: "applied", detail: "same words" });
  assert.equal(await v.page.getByRole("button", { name: "See changes" }).count(), 0);
  await done(v);
});

test("language and microphone offers", async () => {
  const v = await openPill();
  await v.emit("language:suggest", { detected: "fr", detected_name: "French" });
  const lang = v.page.locator(".pill-offer-language");
  assert.equal(await lang.locator(".offer-title").textContent(), "Dictating in French?");
  assert.equal(await lang.locator(".offer-sub").textContent(), "Add it so CorvoLin expects it — you can keep the others.");
  await v.clearCalls();
  await lang.getByRole("button", { name: "Add French" }).click();
  await v.settle();
  assert.equal(await lang.count(), 0);
  await v.emit("language:suggest", { detected: "it", detected_name: "Italian" });
  await lang.getByRole("button", { name: "Not now" }).click();
  await v.settle();
  assert.equal(await lang.count(), 0);

  const offer = { name: "USB Mic", current: "Built-in", devices: [{ name: "Built-in", is_default: true }, { name: "USB Mic", is_default: false }] };
  await v.emit("mic:available", offer);
  const mic = v.page.locator(".pill-offer-mic");
  assert.equal(await mic.locator(".offer-title").textContent(), "New microphone detected");
  assert.equal(await mic.locator(".offer-sub").textContent(), "Switch to “USB Mic”? Currently using Built-in.");
  assert.deepEqual(await mic.locator("option").allTextContents(), [
    "Or choose another microphone…",
    "System default",
    "Built-in (system default)",
    "USB Mic",
  ]);
  assert.equal(await mic.locator("option").first().isDisabled(), true);
  await mic.getByRole("button", { name: "Use USB Mic" }).click();
  await v.settle();
  assert.equal(await mic.count(), 0);

  await v.emit("mic:available", { ...offer, current: "" });
  assert.equal(await mic.locator(".offer-sub").textContent(), "Switch to “USB Mic”?");
  await mic.getByRole("button", { name: "Keep current" }).click();
  await v.emit("mic:available", offer);
  await mic.locator("select").selectOption({ label: "System default" });
  await v.emit("mic:available", offer);
  await mic.locator("select").selectOption({ label: "Built-in (system default)" });
  await v.settle();
  assert.equal(await mic.count(), 0);

  const sent = (await v.calls()).filter((c) => c.cmd !== "set_pill_hit_areas");
  assert.deepEqual(sent, [
    { cmd: "add_input_language", args: { code: "fr" } },
    { cmd: "dismiss_language_suggestion", args: {} },
    { cmd: "set_input_device", args: { name: "USB Mic" } },
    { cmd: "keep_input_device", args: { declined: "USB Mic", keep: "" } },
    { cmd: "set_input_device", args: { name: "" } },
    { cmd: "set_input_device", args: { name: "Built-in" } },
  ]);

  // Both offers at once are hit areas above the pill, in column order.
  await v.emit("language:suggest", { detected: "fr", detected_name: "French" });
  await v.emit("mic:available", offer);
  await v.tick(600);
  const rects = (await hitAreas(v)).at(-1)!;
  assert.deepEqual(rects, [await box(v, ".pill-offer-language"), await box(v, ".pill-offer-mic"), await box(v, ".pill")]);
  await done(v);
});

test("quick actions and their panels", async () => {
  const v = await openPill();
  await v.emit("pill:cursor", { over: true });
  assert.equal(await v.page.locator(".pill-hint").textContent(), "Dictate Right ⌥");
  assert.equal(await v.page.locator(".pill-hint kbd").textContent(), "Right ⌥");
  const actions = v.page.locator(".pill-action");
  assert.deepEqual(await actions.locator(".pill-tip").allTextContents(), ["DictateRight ⌥", "New noteOpt+M", "Change language", "Notes"]);
  assert.deepEqual(await actions.locator(".pill-tip kbd").allTextContents(), ["Right ⌥", "Opt+M"]);

  await v.clearCalls();
  await v.page.getByRole("button", { name: "Dictate", exact: true }).click();
  await v.page.getByRole("button", { name: "New note", exact: true }).click();
  await v.page.getByRole("button", { name: "Change language", exact: true }).click();
  await v.page.getByRole("button", { name: "Notes", exact: true }).click();
  await v.settle();
  const opened = (await v.calls()).filter((c) => c.cmd !== "set_pill_hit_areas");
  assert.deepEqual(opened, [
    { cmd: "toggle_dictation", args: {} },
    { cmd: "show_main", args: {} },
    { cmd: "plugin:event|emit", args: { event: "pill:open", payload: { where: "notetaker" } } },
    { cmd: "show_main", args: {} },
    { cmd: "plugin:event|emit", args: { event: "pill:open", payload: { where: "languages" } } },
    { cmd: "show_main", args: {} },
    { cmd: "plugin:event|emit", args: { event: "pill:open", payload: { where: "notes" } } },
  ]);

  // Meetings panel.
  const meetingsToggle = v.page.getByRole("button", { name: "New note options" });
  await meetingsToggle.click();
  const meetings = v.page.locator(".pill-panel-meetings");
  assert.equal(await meetings.locator(".panel-empty").textContent(), "No upcoming meetings");
  await meetingsToggle.click();
  assert.equal(await meetings.count(), 0, "a second press closes it");
  await meetingsToggle.click();
  await v.clearCalls();
  await meetings.getByRole("button", { name: "Connect calendar" }).click();
  await v.settle();
  assert.equal(await meetings.count(), 0);
  assert.deepEqual((await v.calls("plugin:event|emit")).map((c) => c.args), [{ event: "pill:open", payload: { where: "connectors" } }]);

  // Language panel: English and German; removing one sends the other.
  const languageToggle = v.page.getByRole("button", { name: "Change language options" });
  await languageToggle.click();
  await v.settle();
  const panel = v.page.locator(".pill-panel-language");
  assert.deepEqual(await panel.locator(".lang-name").allTextContents(), ["English", "German"]);
  assert.deepEqual(await panel.locator(".panel-actions button").allTextContents(), [" Enable all", " Add more"]);
  await v.tick(600);
  assert.deepEqual((await hitAreas(v)).at(-1)!.at(0), await box(v, ".pill-panel-language"));
  await v.clearCalls();
  await panel.getByRole("button", { name: "German" }).click();
  await v.settle();
  assert.deepEqual(await panel.locator(".lang-name").allTextContents(), ["English"]);
  // The last one is not removed: the main window opens at its languages.
  await panel.getByRole("button", { name: "English" }).click();
  await v.settle();
  assert.equal(await panel.count(), 0);
  assert.deepEqual(
    (await v.calls()).filter((c) => c.cmd !== "set_pill_hit_areas"),
    [
      { cmd: "set_input_languages", args: { codes: ["en"] } },
      { cmd: "show_main", args: {} },
      { cmd: "plugin:event|emit", args: { event: "pill:open", payload: { where: "languages" } } },
    ],
  );

  for (const name of [" Enable all", " Add more"]) {
    await languageToggle.click();
    await v.settle();
    await v.clearCalls();
    await panel.getByRole("button", { name: name.trim() }).click();
    await v.settle();
    assert.equal(await panel.count(), 0, name);
    assert.deepEqual((await v.calls("plugin:event|emit")).map((c) => c.args), [{ event: "pill:open", payload: { where: "languages" } }]);
  }

  // No languages picked, and a language the table does not name.
  await v.reply("get_settings", { value: { languages: { languages: [] } } });
  await languageToggle.click();
  await v.settle();
  assert.equal(await panel.locator(".panel-empty").textContent(), "No languages picked — CorvoLin detects whatever you speak.");
  await languageToggle.click();
  await v.reply("get_settings", { value: { languages: { languages: ["tlh", "fr"] } } });
  await languageToggle.click();
  await v.settle();
  assert.deepEqual(await panel.locator(".lang-name").allTextContents(), ["tlh", "French"]);
  await done(v);
});

test("learning item: undo, countdown, learned word shown 2.4 s", async () => {
  const v = await openPill();
  await v.emit("dictionary:learning", { id: "w1", from: "kubernetis", to: "Kubernetes", window_ms: 4000 });
  const pill = v.page.locator(".pill");
  assert.equal(await pill.locator("del").textContent(), "kubernetis");
  assert.equal(await pill.locator("ins").textContent(), "Kubernetes");
  assert.equal(await pill.locator(".learn-label").textContent(), "to dictionary");
  assert.equal(await pill.locator(".pill-mark-book svg").count(), 1);
  const undo = pill.getByRole("button", { name: "Undo" });
  assert.equal(await undo.getAttribute("title"), "Keep it out of the dictionary");

  const left = () => v.page.locator(".pill-countdown-bar").evaluate((el) => Number((el as HTMLElement).style.getPropertyValue("--left")));
  assert.equal(await left(), 1);
  await v.tick(1000);
  assert.ok(Math.abs((await left()) - 0.75) < 0.01, `a quarter gone: ${await left()}`);
  await v.tick(2000);
  assert.ok(Math.abs((await left()) - 0.25) < 0.01, `three quarters gone: ${await left()}`);
  await v.tick(1500);
  assert.equal(await left(), 0);

  // The pointer over it brings no quick actions.
  await v.emit("pill:cursor", { over: true });
  assert.equal(await v.page.locator(".pill-hint").count(), 0);
  await v.emit("pill:cursor", { over: false });

  await v.emit("dictionary:learned", { id: "other" });
  assert.equal(await pill.locator(".learn-label").textContent(), "to dictionary", "another id changes nothing");
  await v.emit("dictionary:learned", { id: "w1" });
  assert.equal(await pillText(v), "✓Kubernetesadded");
  assert.equal(await undo.count(), 0);
  await v.tick(2399);
  assert.equal(await pill.locator(".learn-label").count(), 1);
  await v.tick(1);
  assert.equal(await pill.locator(".learn-label").count(), 0);

  await v.emit("dictionary:learning", { id: 42, from: "teh", to: "the", window_ms: 8000 });
  await v.clearCalls();
  await undo.click();
  await v.settle();
  assert.deepEqual((await v.calls("undo_learn")).map((c) => c.args), [{ id: 42 }]);
  assert.equal(await pill.locator(".learn-label").count(), 0);

  await v.emit("dictionary:learning", { id: "w5", from: "a", to: "b", window_ms: 8000 });
  await v.emit("dictionary:learn_cancelled", { id: "w5" });
  assert.equal(await pill.locator(".learn-label").count(), 0);
  await done(v);
});

test("meeting recording: wave and stop button, re-enabled when the stop fails", async () => {
  const v = await openPill({ replies: { notes_stop: { hold: true } } });
  await v.emit("notes:recording", { active: true });
  await v.emit("pill:cursor", { over: true });
  assert.equal(await v.page.locator(".pill.is-notes .pill-wave i").count(), 13);
  assert.equal(await v.page.locator(".pill-action").count(), 0, "the recording comes before the quick actions");
  const stop = v.page.getByRole("button", { name: "Stop the meeting recording" });
  assert.equal(await stop.getAttribute("title"), "Stop the meeting recording");
  await stop.click();
  await v.settle();
  assert.equal(await stop.isDisabled(), true);
  await v.release("notes_stop", { error: "nothing to stop" });
  assert.equal(await stop.isDisabled(), false);
  await stop.click();
  await v.release("notes_stop", { value: null });
  assert.equal(await stop.isDisabled(), true);
  await v.emit("notes:recording", { active: false });
  assert.equal(await stop.count(), 0);
  assert.equal((await v.calls("notes_stop")).length, 2);
  await done(v);
});

test("dragging by the pill's body, never by its buttons", async () => {
  const v = await openPill();
  await v.emit("pill:state", { state: "applied", detail: "" });
  await v.emit("dictation:result", { raw: "a", polished: "b" });
  await v.clearCalls();
  const b = await box(v, ".pill");
  await v.page.mouse.move(b.x + 8, b.y + b.h / 2);
  await v.page.mouse.down();
  await v.page.mouse.up();
  await v.page.getByRole("button", { name: "See changes" }).click();
  await v.settle();
  const cmds = (await v.calls()).map((c) => c.cmd).filter((c) => c !== "set_pill_hit_areas");
  assert.deepEqual(cmds, ["plugin:window|start_dragging", "expand_pill"]);
  await done(v);
});

test("chimes stay silent without an audio output, and the pill goes on", async () => {
  const variants = [
    `window.AudioContext = function () { throw new Error("no audio device"); };`,
    `window.AudioContext = function () {
       return { state: "suspended", currentTime: 0, destination: {}, resume: () => Promise.reject(new Error("not allowed")) };
     };`,
    `window.AudioContext = undefined; window.webkitAudioContext = undefined;`,
  ];
  for (const initScript of variants) {
    const v = await openPill({ initScript });
    await v.emit("dictation:start");
    await v.emit("dictation:stop");
    assert.equal(await pillText(v), "Transcribing");
    await done(v);
  }
});
