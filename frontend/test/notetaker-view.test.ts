// The notetaker in a real browser engine at the main window's size (and at
// the docked width), with a fake program behind the bridge and the page's
// clock paused (the page's Date starts at 1 Jan 1970, 01:17:40 in Berlin).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type Reply, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const HOSTILE = "<img src=x onerror=alert(1)>";
const GRANTED = { microphone: "granted", key: true, system_audio_supported: true, system_audio: true };

async function openNotes(replies: Record<string, Reply> = {}, opts: { width?: number; storage?: Record<string, string> } = {}): Promise<ViewPage> {
  const v = await h.open({
    label: "main",
    viewport: { width: opts.width ?? 1120, height: 760 },
    storage: opts.storage,
    initScript: `window.__copied = []; Object.defineProperty(navigator, "clipboard", { value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });`,
    replies: {
      onboarding_state: { value: { needed: false, signed_in: true } },
      get_auth: { value: { user: USER } },
      get_history: { value: [] },
      meeting_current: { value: null },
      notes_is_docked: { value: false },
      notes_index: { value: [] },
      notes_current: { value: null },
      notes_readiness: { value: GRANTED },
      notes_speakers: { value: [] },
      notes_participants: { value: [] },
      "plugin:updater|check": { value: null },
      ...replies,
    },
  });
  await v.page.click('[data-nav="corvonote"]');
  await v.page.waitForSelector('[data-part="notetaker"]');
  await v.settle();
  return v;
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const textOf = (v: ViewPage, sel: string) => v.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
const count = (v: ViewPage, sel: string) => v.page.locator(sel).count();

test("library: the banner, the empty library, then rows by day with search, side card and delete", async () => {
  const v = await openNotes();
  assert.deepEqual(await textOf(v, ".nt-hero h2, .nt-hero p, .nt-empty p"), [
    "Every meeting, written down.",
    "CorvoLin hears your mic and the meeting audio as two separate channels, so it knows who said what — then writes the speakers, the transcript and a summary once you stop.",
    "Nothing recorded yet.",
    "Start a note and CorvoLin transcribes as you talk — your mic and the meeting audio, kept apart so it knows who said what.",
  ]);
  await v.page.click(".nt-hero-dismiss");
  assert.equal(await v.page.evaluate(() => localStorage.getItem("corvolin.hero.notetaker")), "dismissed");
  assert.equal(await count(v, ".nt-hero"), 0);
  await v.page.click('.nt-tab:has-text("Shared with me")');
  assert.deepEqual(await textOf(v, ".nt-shared-empty"), ["Sharing isn’t built yet, so nothing lands here."]);
  await v.page.click('.nt-tab:has-text("My notes")');

  // Today is 1 Jan 1970 in Berlin; the entries' seconds fall on that day and the one before.
  await v.reply("notes_index", {
    value: [
      { id: "a", title: HOSTILE, started_at: 3600, summary: { overview: "Budget talk" }, pending: true },
      { id: "b", title: "", started_at: 600, summary: null, pending: false },
      { id: "c", title: "Retro", started_at: -7200, summary: null, pending: false },
    ],
  });
  await v.emit("notes:updated");
  assert.deepEqual(await textOf(v, ".nt-day-label"), ["TODAY, JAN 1", "YESTERDAY, DEC 31"]);
  assert.deepEqual(await textOf(v, ".nt-row-title"), [HOSTILE, "Untitled note", "Retro"]);
  assert.equal(await count(v, ".nt-list img"), 0, "a title is text, not markup");
  assert.deepEqual(await textOf(v, ".nt-row-time"), ["2:00 am", "1:10 am", "11:00 pm"]);
  assert.deepEqual(await textOf(v, ".nt-row-pending"), ["• on this device"]);
  assert.deepEqual(await textOf(v, ".nt-card h3, .nt-card-date, .nt-card-overview"), [
    HOSTILE,
    "Today · 2:00 am",
    "Overview: Budget talk",
  ]);
  await v.page.click('.nt-row[data-id="c"]');
  assert.deepEqual(await textOf(v, ".nt-card-date, .nt-card-overview"), [
    "Yesterday · 11:00 pm",
    "No summary yet — it’s written from the recording after the meeting ends, along with the speaker-separated transcript.",
  ]);

  await v.page.click(".nt-search-button >> nth=0");
  await v.page.fill(".nt-search", "budget");
  await v.settle();
  assert.deepEqual(await textOf(v, ".nt-row-title"), [HOSTILE]);
  await v.page.fill(".nt-search", "zzz");
  await v.settle();
  assert.deepEqual(await textOf(v, ".nt-no-match"), ["No notes match “zzz”."]);
  await v.page.fill(".nt-search", "");
  await v.page.locator(".nt-search").blur();
  await v.settle();
  assert.equal(await count(v, ".nt-search"), 0, "an empty field hides when it loses focus");

  const asked: string[] = [];
  v.page.on("dialog", (d) => {
    asked.push(d.message());
    void (asked.length === 1 ? d.dismiss() : d.accept());
  });
  await v.page.click('.nt-row[data-id="b"] .nt-row-delete');
  await v.settle();
  await v.page.click('.nt-row[data-id="b"] .nt-row-delete');
  await v.settle();
  assert.deepEqual(asked, [
    'Delete "Untitled note"? The transcript and summary go with it.',
    'Delete "Untitled note"? The transcript and summary go with it.',
  ]);
  assert.deepEqual((await v.calls("notes_delete")).map((c) => c.args), [{ id: "b" }]);
  await done(v);
});

test("recording: the denied gate calls nothing; live lines with a repeated seq, tails and the clock; stop", async () => {
  const v = await openNotes({
    notes_readiness: { value: { ...GRANTED, microphone: "denied", key: false } },
    notes_start: { value: { id: "m1", title: "Untitled meeting", started_at: 1, duration_ms: 0, segments: [] } },
  });
  await v.page.click('[data-action="new-note"]');
  await v.settle();
  await v.page.click('[data-tab="transcript"]');
  assert.deepEqual(await textOf(v, ".nt-gate"), [
    "CorvoLin can’t reach your microphoneMicrophone access was turned off for CorvoLin. macOS won’t ask again, so it has to be re-enabled in System Settings → Privacy & Security → Microphone.Open Settings",
    "No transcription key configuredAdd SONIOX_API_KEY to .env and restart — recording will capture audio but produce no transcript.",
  ]);
  await v.clearCalls();
  await v.page.click('[data-action="record"]');
  await v.settle();
  assert.deepEqual(await v.calls(), [], "a denied microphone calls nothing");
  await v.page.click('.nt-gate button:has-text("Open Settings")');
  assert.deepEqual((await v.calls()).map((c) => c.cmd), ["open_microphone_settings"]);

  // "mic_permission_needed" from the start leads to asking, which starts once granted.
  await v.reply("notes_readiness", { value: GRANTED });
  await v.page.click('[data-action="back"], .nt-back');
  await v.page.click('[data-action="new-note"]');
  await v.settle();
  await v.reply("notes_start", { error: "mic_permission_needed" });
  await v.reply("notes_request_microphone", { hold: true });
  await v.clearCalls();
  await v.page.click('[data-action="record"]');
  await v.settle();
  await v.page.click('[data-tab="transcript"]');
  assert.deepEqual(await textOf(v, '[data-gate="mic"] button'), ["Waiting…"]);
  await v.reply("notes_start", { value: { id: "m1", title: "Untitled meeting", started_at: 1, duration_ms: 0, segments: [] } });
  await v.release("notes_request_microphone", { value: "granted" });
  assert.deepEqual(
    (await v.calls()).map((c) => c.cmd).filter((c) => c.startsWith("notes_start") || c === "notes_request_microphone"),
    ["notes_start", "notes_request_microphone", "notes_start"],
  );
  assert.deepEqual(await textOf(v, ".nt-hint span"), ["After the meeting, CorvoLin will improve the transcript & label speakers"]);
  assert.deepEqual(await textOf(v, ".nt-empty-transcript"), ["Press record and speak — words appear as you say them."]);

  const fin = { type: "final", text: "Hello there", language: "en", at_ms: 1, seq: 1 };
  await v.emit("notes:asr", { channel: "Them", event: { type: "tail", text: HOSTILE } });
  assert.deepEqual(await textOf(v, ".nt-tail .nt-speaker, .nt-tail .nt-line"), ["Them", HOSTILE]);
  assert.equal(await count(v, ".nt-tail .nt-caret"), 1);
  await v.emit("notes:asr", { channel: "Them", event: fin });
  await v.emit("notes:asr", { channel: "Them", event: fin });
  await v.emit("notes:asr", { channel: "You", event: { ...fin, text: "Hi", seq: 1, language: "de" } });
  assert.deepEqual(await textOf(v, ".nt-line-group .nt-speaker, .nt-line"), ["Them", "Hello there", "You", "Hi"]);
  assert.equal(await count(v, "img"), 0);
  assert.deepEqual(await textOf(v, ".nt-lang"), ["DE"]);
  await v.tick(3_700_000);
  assert.deepEqual(await textOf(v, ".nt-clock"), ["1:01:40"]);
  await v.page.click('[data-action="copy"]');
  await v.settle();
  assert.deepEqual(await v.page.evaluate(() => (window as unknown as { __copied: string[] }).__copied), ["Them: Hello there\n\nYou: Hi"]);

  await v.reply("notes_set_paused", { value: true });
  await v.page.click('[data-action="pause"]');
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-action="pause"]'), ["Resume"]);
  await v.reply("notes_stop", { value: { id: "m1", title: "", started_at: 1, duration_ms: 61_600, segments: [] } });
  await v.page.click('[data-action="stop"]');
  await v.settle();
  assert.deepEqual(await textOf(v, ".nt-clock"), ["1:01"]);
  assert.equal(await count(v, '[data-action="record"]'), 1);
  await done(v);
});

const MEETING = {
  id: "m7",
  title: "Untitled meeting",
  started_at: 1,
  duration_ms: 125_400,
  segments: [
    { text: "a".repeat(50), speaker: "You", at_ms: 1 },
    { text: "b".repeat(50), speaker: "Them", at_ms: 2 },
  ],
  summary: {
    title: "Plan",
    overview: `<@speaker:1> and <@speaker:7> agreed. ${HOSTILE}`,
    key_points: ["Ship it"],
    decisions: [],
    action_items: [{ task: "Write notes", owner: "<@speaker:1>" }],
    participants: [],
  },
};
const ROWS = [
  { slot: 1, label: "Speaker 1", color: "", ordinal: 1, person_id: "", phrases: ["we ship friday"], locked: false, is_mic: true },
  { slot: 2, label: "Ada", color: "#123456", ordinal: 2, person_id: "p_ada", phrases: [], locked: false, is_mic: false },
  { slot: 3, label: "Old", color: "", ordinal: 3, person_id: "p_old", phrases: [], locked: true, is_mic: false },
];

async function openMeeting(replies: Record<string, Reply> = {}, width?: number): Promise<ViewPage> {
  const v = await openNotes(
    {
      notes_index: { value: [{ id: "m7", title: "Untitled meeting", started_at: 1, summary: null }] },
      notes_get: { value: MEETING },
      notes_speakers: { value: ROWS },
      notes_participants: { value: ["Carol", "Dan", "ada"] },
      ...replies,
    },
    { width },
  );
  await v.page.click(".nt-card .nt-primary");
  await v.page.waitForSelector('[data-part="nt-note"]');
  await v.settle();
  return v;
}

test("a recorded meeting: the improved offer at 69 % and 70 %, headings, the speaker bar, the summary's chips", async () => {
  const v = await openMeeting();
  await v.page.click('[data-tab="transcript"]');
  assert.deepEqual(await textOf(v, ".nt-speaker-bar"), ["3 speakers·2:05"]);
  await v.emit("notes:diarized", { segments: [{ text: "x".repeat(69), slot: 1, at_ms: 1 }] });
  assert.equal(await count(v, '[data-part="nt-improved"]'), 0, "69 % is not offered");
  await v.emit("notes:diarized", { segments: [{ text: "y", slot: 2, at_ms: 2 }] });
  assert.deepEqual(await textOf(v, '[data-part="nt-improved"]'), [
    "An improved transcript is ready, with speakers labelled from the full recording.Show improved",
  ]);
  await v.page.click('[data-part="nt-improved"] button');
  assert.deepEqual(await textOf(v, '[data-part="nt-improved"] span'), [
    "Showing the improved transcript — speakers labelled from the full recording.",
  ]);
  assert.deepEqual(await textOf(v, ".nt-line-group .nt-speaker"), ["Speaker 1Label Speaker", "Ada"]);
  assert.deepEqual(
    await v.page.locator(".nt-line-group .nt-speaker").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.color)),
    ["rgb(232, 159, 77)", "rgb(18, 52, 86)"],
  );

  await v.page.click('[data-tab="summary"]');
  assert.deepEqual(await textOf(v, ".nt-mention"), ["Speaker 1", "Speaker 7", "Speaker 1"]);
  assert.deepEqual(await textOf(v, ".nt-overview"), [`Speaker 1 and Speaker 7 agreed. ${HOSTILE}`]);
  assert.equal(await count(v, ".nt-summary img"), 0);
  assert.deepEqual(await textOf(v, ".nt-summary h4"), ["Key points", "Action items"]);
  // The resumed title rule does not touch a recorded meeting's title.
  assert.equal(await v.page.inputValue(".nt-title"), "Untitled meeting");
  await done(v);
});

test("speaker dialog: offered names, keys, the blur delay, sequential saves and a failed save", async () => {
  const v = await openMeeting({ notes_name_speaker: { hold: true } });
  await v.page.click('[data-tab="transcript"]');
  await v.page.click(".nt-speaker-bar button");
  assert.deepEqual(await textOf(v, ".nt-dialog h2, .nt-dialog > p"), ["Assign speakers", "Name each voice and we’ll relabel the whole transcript."]);
  assert.deepEqual(await textOf(v, ".nt-phrase"), ["“we ship friday”"]);
  assert.deepEqual(await textOf(v, ".nt-locked"), [
    "This recording saved this voice and another one under the same name slot, so it can’t be renamed. Newer recordings aren’t affected.",
  ]);
  const field = v.page.getByLabel("Name for Speaker 1");
  assert.equal(await field.inputValue(), "");
  assert.equal(await v.page.getByLabel("Name for Ada").inputValue(), "Ada");
  await field.focus();
  await v.settle();
  // Both unnamed participants are offered; "ada" is already a label.
  assert.deepEqual(await textOf(v, '[data-slot="1"] .nt-suggestions li'), ["Ada", "Old", "Carol", "Dan"]);
  await field.fill("d");
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-slot="1"] .nt-suggestions li'), ["Ada", "Old", "Dan", "Add new person “d”"]);
  // Escape closes an open list, not the dialog.
  await field.press("Escape");
  await v.settle();
  assert.equal(await count(v, '[data-slot="1"] .nt-suggestions'), 0);
  assert.equal(await count(v, ".nt-dialog"), 1);
  await field.fill("d");
  await field.press("ArrowDown");
  await field.press("ArrowDown");
  await field.press("Enter");
  await v.settle();
  assert.equal(await field.inputValue(), "Dan");
  assert.equal(await count(v, '[data-slot="1"] .nt-suggestions'), 0);

  // Leaving a field closes its list 150 ms later.
  const ada = v.page.getByLabel("Name for Ada");
  await ada.focus();
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-slot="2"] .nt-suggestions li'), ["Add new person “Ada”"]);
  await field.focus();
  await v.tick(149);
  assert.equal(await count(v, '[data-slot="2"] .nt-suggestions'), 1);
  await v.tick(1);
  assert.equal(await count(v, '[data-slot="2"] .nt-suggestions'), 0);
  await ada.fill("");
  await v.settle();

  await v.page.click('[data-action="save-names"]');
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-action="save-names"]'), ["Saving…"]);
  assert.equal((await v.calls("notes_name_speaker")).length, 1);
  await v.release("notes_name_speaker", { value: ROWS });
  await v.release("notes_name_speaker", { error: "meeting not found" });
  const sent = (await v.calls("notes_name_speaker")).map((c) => c.args);
  assert.deepEqual(sent, [
    { id: "m7", slot: 1, personId: `p_1_${1_060_150}`, name: "Dan" },
    { id: "m7", slot: 2, personId: "", name: "" },
  ]);
  assert.deepEqual(await textOf(v, ".nt-dialog .nt-error"), ["meeting not found"]);
  assert.equal(await count(v, ".nt-dialog"), 1, "a failed save leaves the dialog open");

  await v.page.click(".nt-dialog h2");
  await v.page.keyboard.press("Escape");
  await v.settle();
  assert.equal(await count(v, ".nt-dialog"), 0, "Escape outside a list closes the dialog");
  assert.equal((await v.calls("notes_name_speaker")).length, 2);
  await done(v);
});

test("docked at 500 px: resuming a running recording, and ⤢ undocks", async () => {
  const v = await openNotes(
    {
      notes_is_docked: { value: true },
      notes_current: { value: { id: "m1", title: "Untitled meeting", started_at: 1, duration_ms: 5_000, segments: [] } },
      notes_undock: { value: null },
    },
    { width: 500 },
  );
  await v.page.waitForSelector('[data-part="nt-note"]');
  assert.equal(await v.page.inputValue(".nt-title"), "");
  assert.deepEqual(await textOf(v, ".nt-clock"), ["0:05"]);
  await v.tick(1000);
  assert.deepEqual(await textOf(v, ".nt-clock"), ["0:06"]);
  await v.page.click(".nt-undock");
  assert.equal((await v.calls("notes_undock")).length, 1);
  assert.equal(await count(v, ".nt-undock"), 0);
  const note = await v.page.locator(".nt-note").evaluate((e) => [e.scrollWidth, e.clientWidth]);
  assert.ok(note[0]! <= note[1]!, `the note fits its ${note[1]} px`);
  await done(v);
});

test("gates by readiness; system audio asks, then opens its settings when refused; the ask card hides Stop", async () => {
  const rows: Array<{ r: object; gates: string[] }> = [
    { r: GRANTED, gates: [] },
    { r: { ...GRANTED, microphone: "undetermined" }, gates: ["mic"] },
    { r: { ...GRANTED, system_audio_supported: false, system_audio: false }, gates: ["mic-only"] },
    { r: { ...GRANTED, system_audio: false }, gates: ["system-audio"] },
    { r: { ...GRANTED, microphone: "denied", key: false, system_audio: false }, gates: ["mic-denied", "key", "system-audio"] },
  ];
  const v = await openNotes({ notes_request_system_audio: { hold: true } });
  for (const row of rows) {
    await v.reply("notes_readiness", { value: row.r });
    await v.page.click('[data-action="new-note"]');
    await v.page.click('[data-tab="transcript"]');
    await v.settle();
    const shown = await v.page.locator("[data-gate]").evaluateAll((els) => els.map((e) => e.getAttribute("data-gate")));
    assert.deepEqual(shown, row.gates, JSON.stringify(row.r));
    if (row.gates.includes("mic"))
      assert.deepEqual(await textOf(v, '[data-gate="mic"] b, [data-gate="mic"] p'), [
        "Let CorvoLin hear the meeting",
        "A note needs your microphone. macOS will ask once — nothing is recorded until you press Record.",
      ]);
    if (row.gates.includes("mic-only"))
      assert.deepEqual(await textOf(v, '[data-gate="mic-only"]'), [
        "Only your microphone will be recorded" +
          "Capturing what the other side says needs macOS 14.4 or later. Your own audio still transcribes normally.",
      ]);
    if (row.gates.length === 1 && row.gates[0] === "system-audio") {
      assert.deepEqual(await textOf(v, '[data-gate="system-audio"] > b, [data-gate="system-audio"] p'), [
        "CorvoLin can’t hear the other side yet",
        "Recording everyone else on the call needs Screen & System Audio Recording. Without it only your microphone is captured — and it fails silently, so the transcript would simply be missing everyone but you.",
      ]);
      await v.page.click('[data-gate="system-audio"] button');
      assert.deepEqual(await textOf(v, '[data-gate="system-audio"] button'), ["Asking…"]);
      await v.release("notes_request_system_audio", { value: false });
      assert.equal((await v.calls("open_system_audio_settings")).length, 1);
      await v.page.click('[data-gate="system-audio"] button');
      await v.release("notes_request_system_audio", { value: true });
      assert.equal(await count(v, "[data-gate]"), 0);
      assert.equal((await v.calls("open_system_audio_settings")).length, 1);
    }
    await v.page.click(".nt-back");
  }

  // A silent other side while recording, dismissed; the ask card hides Stop until minimised.
  await v.reply("notes_readiness", { value: GRANTED });
  await v.reply("notes_start", { value: { id: "m1", title: "", started_at: 1, duration_ms: 0, segments: [] } });
  await v.page.click('[data-action="new-note"]');
  await v.page.click('[data-action="record"]');
  await v.settle();
  await v.emit("notes:sysaudio", { ok: false, message: HOSTILE, permission: true });
  assert.deepEqual(await textOf(v, '[data-gate="silent"]'), [`Nothing is coming through from the other side${HOSTILE}Dismiss`]);
  await v.page.click('[data-gate="silent"] button');
  assert.equal(await count(v, "[data-gate]"), 0);
  await v.page.focus(".nt-controls .nt-ask");
  await v.settle();
  assert.deepEqual(await textOf(v, ".nt-ask-card span"), ["Ask anything about this meeting"]);
  assert.equal(await count(v, '[data-action="stop"]'), 0);
  await v.page.click('.nt-ask-card button:has-text("—")');
  assert.equal(await count(v, '[data-action="stop"]'), 1);
  await done(v);
});

test("the transcript follows new lines while the reader stays within 60 px of the bottom", async () => {
  const segments = Array.from({ length: 80 }, (_, i) => ({ text: `line ${i}`, speaker: i % 2 ? "Them" : "You", at_ms: i }));
  const v = await openNotes({ notes_current: { value: { id: "m1", title: "Sync", started_at: 1, duration_ms: 0, segments } } });
  await v.page.waitForSelector(".nt-lines .nt-line");
  const gap = () => v.page.locator(".nt-lines").evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  const scrollUp = (px: number) =>
    v.page.locator(".nt-lines").evaluate((e, px) => {
      e.scrollTop = e.scrollHeight - e.clientHeight - px;
      e.dispatchEvent(new Event("scroll"));
    }, px);
  assert.ok((await gap()) <= 1, "starts at the bottom");
  let seq = 0;
  const final = () => v.emit("notes:asr", { channel: "You", event: { type: "final", text: `new ${seq}`, seq: ++seq } });
  const rows: Array<[number, boolean]> = [
    [200, false],
    [60, true],
    [61, false],
  ];
  for (const [away, follows] of rows) {
    await scrollUp(away);
    await final();
    const g = await gap();
    assert.equal(g <= 1, follows, `${away} px away: ${g} px from the bottom after a new line`);
  }
  await done(v);
});
