// The Dictionary, Snippets and Style sections in a real browser engine at the
// main window's size, with a fake program behind the bridge and a paused
// clock.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type Reply, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const HOSTILE = "<img src=x onerror=alert(1)>";

const DICT = [
  { id: "fav", word: "Zorblatt", replacement: null, favorite: true, shared: false, ts: 10, source: "manual", frequency_used: 4 },
  { id: "new", word: "figma", replacement: null, favorite: false, shared: false, ts: 30 },
  { id: "rule", word: "teh", replacement: "the", favorite: false, shared: true, ts: 20 },
  { id: "evil", word: HOSTILE, replacement: null, favorite: false, shared: false, ts: 5 },
];

async function openSection(nav: "dictionary" | "snippets" | "style", replies: Record<string, Reply> = {}): Promise<ViewPage> {
  const v = await h.open({
    label: "main",
    viewport: { width: 1120, height: 760 },
    replies: {
      onboarding_state: { value: { needed: false, signed_in: true } },
      get_auth: { value: { user: USER } },
      get_history: { value: [] },
      get_settings: { value: {} },
      meeting_current: { value: null },
      notes_is_docked: { error: "not found" },
      "plugin:updater|check": { value: null },
      "plugin:window|is_fullscreen": { value: false },
      get_dictionary: { value: DICT },
      get_snippets: { value: [] },
      ...replies,
    },
  });
  await v.page.click(`[data-nav="${nav}"]`);
  await v.page.waitForSelector(`[data-section="${nav}"]`);
  await v.settle();
  return v;
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const textOf = (v: ViewPage, sel: string) => v.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
const ids = (v: ViewPage) => v.page.locator(".list-row").evaluateAll((els) => els.map((e) => e.getAttribute("data-id")));
type Save = { entries: Array<Record<string, unknown>>; base: unknown[] };
// The last save of `cmd`; with `until`, the first last save it holds for
// within five seconds (else the last one).
const lastSave = async (v: ViewPage, cmd: string, until?: (s: Save) => boolean) => {
  await v.settle();
  let save = (await v.calls(cmd)).at(-1)?.args as Save;
  for (let i = 0; i < 100 && until && !(save && until(save)); i++) {
    await new Promise((r) => setTimeout(r, 50));
    save = (await v.calls(cmd)).at(-1)?.args as Save;
  }
  return save;
};

test("dictionary: order, rows as text, the banner and its chips, tabs, search and the empty states", async () => {
  const v = await openSection("dictionary");
  assert.deepEqual(await ids(v), ["fav", "new", "rule", "evil"]);
  assert.deepEqual(await textOf(v, '.list-row[data-id="rule"] .row-main'), ["teh→the"]);
  assert.equal(await v.page.locator('.list-row[data-id="rule"] s').count(), 1);
  assert.deepEqual(await textOf(v, '.list-row[data-id="evil"] .row-word'), [HOSTILE]);
  assert.equal(await v.page.locator(".list-row img").count(), 0);
  assert.deepEqual(await textOf(v, ".team-tag"), ["team"]);
  assert.deepEqual(
    await v.page.locator('.list-row[data-id="rule"] [data-action="share"], .list-row[data-id="new"] [data-action="share"]').evaluateAll((els) => els.map((e) => e.getAttribute("title"))),
    ["Add to team", "Shared with team — click to remove"],
  );
  assert.deepEqual(await textOf(v, ".list-banner h2"), ["CorvoLin spells the way you do."]);
  assert.deepEqual(await textOf(v, ".list-banner h2 em"), ["you"]);
  // "figma" is there: its chip is not.
  assert.deepEqual(await textOf(v, ".chip"), ["CorvoLin", "Kubernetes", "PostgreSQL"]);

  await v.page.click('[data-tab="personal"]');
  assert.deepEqual(await ids(v), ["fav", "new", "evil"]);
  await v.page.click('[data-tab="all"]');
  await v.page.click('.search-button[title="Search"]');
  await v.page.fill(".list-search", " → THE ");
  await v.settle();
  assert.deepEqual(await ids(v), ["rule"]);
  await v.page.fill(".list-search", "nothing");
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-part="empty"]'), ["No matches for “nothing”."]);
  await v.page.fill(".list-search", "");
  await v.page.locator(".list-search").blur();
  await v.settle();
  assert.equal(await v.page.locator(".list-search").count(), 0, "an empty field hides when it loses focus");

  await v.page.click(".banner-close");
  assert.equal(await v.page.locator(".list-banner").count(), 0);
  await done(v);

  const empty = await openSection("dictionary", { get_dictionary: { value: { not: "a list" } } });
  assert.deepEqual(await textOf(empty, '[data-part="empty"] h2, [data-part="empty"] p'), [
    "No words yet.",
    "Add names and terms so CorvoLin spells them correctly everywhere.",
  ]);
  await empty.page.click('[data-tab="shared"]');
  assert.deepEqual(await textOf(empty, '[data-part="shared-empty"] h2'), ["The words your team shouldn\u2019t have to repeat."]);
  await empty.page.click('[data-part="shared-empty"] button:has-text("Invite your team")');
  await empty.settle();
  assert.equal(await empty.page.getAttribute(".settings-dialog", "data-panel"), "team");
  await done(empty);
});

test("dictionary: every change sends the whole list with the rows as loaded; favourite, delete, chips", async () => {
  const v = await openSection("dictionary");
  await v.page.click('.list-row[data-id="new"] [data-action="favorite"]');
  await v.settle();
  let save = await lastSave(v, "set_dictionary");
  assert.deepEqual(save.base, DICT);
  const fav = save.entries.find((e) => e.id === "new")!;
  assert.equal(fav.favorite, true);
  assert.equal(fav.ts, 30, "ts kept");
  // Fields the view does not show travel as received.
  assert.deepEqual(save.entries.find((e) => e.id === "fav"), DICT[0]);
  // A favourite stays above newer entries.
  assert.deepEqual(await ids(v), ["new", "fav", "rule", "evil"]);

  await v.page.click('.list-row[data-id="evil"] [data-action="delete"]');
  await v.settle();
  save = await lastSave(v, "set_dictionary");
  assert.deepEqual(save.entries.map((e) => e.id), ["fav", "new", "rule"]);

  await v.page.click('.chip[data-chip="Kubernetes"]');
  await v.settle();
  save = await lastSave(v, "set_dictionary");
  const added = save.entries[0]!;
  assert.deepEqual({ ...added, id: "", ts: 0 }, { id: "", word: "Kubernetes", replacement: null, favorite: false, shared: false, ts: 0 });
  assert.match(String(added.id), /^[0-9a-f-]{36}$/);
  assert.deepEqual(await textOf(v, ".chip"), ["CorvoLin", "PostgreSQL"], "a chip goes once its word is there");

  // The program announces a change: the list is read again.
  const loads = (await v.calls("get_dictionary")).length;
  await v.emit("dictionary:updated");
  assert.equal((await v.calls("get_dictionary")).length, loads + 1);
  await done(v);
});

test("dictionary dialog: checks and messages, an edit to its own word, a correction", async () => {
  const v = await openSection("dictionary");
  await v.page.click(".add-new");
  assert.deepEqual(await textOf(v, ".list-dialog .dialog-title"), ["Add to vocabulary"]);
  await v.page.click('.list-dialog [data-action="save"]');
  assert.deepEqual(await textOf(v, ".dialog-message"), ["Enter a word."]);
  await v.page.fill('[data-field="word"]', "  Figma ");
  assert.equal(await v.page.locator(".dialog-message").count(), 0, "typing clears the message");
  await v.page.press('[data-field="word"]', "Enter");
  assert.deepEqual(await textOf(v, ".dialog-message"), ["“Figma” is already in your dictionary."]);
  await v.page.click('[data-switch="Correct a misspelling"]');
  assert.equal(await v.page.getAttribute('[data-field="misspelling"]', "placeholder"), "Misspelling");
  await v.page.fill('[data-field="misspelling"]', "recieve");
  await v.page.click('.list-dialog [data-action="save"]');
  assert.deepEqual(await textOf(v, ".dialog-message"), ["Enter the correct spelling."]);
  await v.page.fill('[data-field="correct"]', " receive ");
  await v.page.click('[data-switch="Share with team"]');
  await v.page.click('.list-dialog [data-action="save"]');
  await v.settle();
  assert.equal(await v.page.locator(".list-dialog").count(), 0);
  const saved = (await lastSave(v, "set_dictionary")).entries[0]!;
  assert.deepEqual([saved.word, saved.replacement, saved.shared, saved.favorite], ["recieve", "receive", true, false]);

  // Editing "figma" to "Figma" is allowed: its own id is skipped.
  await v.page.click('.list-row[data-id="new"] [data-action="edit"]');
  assert.deepEqual(await textOf(v, ".list-dialog .dialog-title"), ["Edit vocabulary"]);
  assert.deepEqual(await textOf(v, '.list-dialog [data-action="save"]'), ["Save"]);
  await v.page.fill('[data-field="word"]', "Figma");
  await v.page.click('.list-dialog [data-action="save"]');
  await v.settle();
  const entries = (await lastSave(v, "set_dictionary", (s) => s.entries.some((e) => e.word === "Figma"))).entries;
  assert.deepEqual(entries.find((e) => e.id === "new"), { id: "new", word: "Figma", replacement: null, favorite: false, shared: false, ts: 30 });

  // A press outside closes the dialog.
  await v.page.click(".add-new");
  await v.page.mouse.click(5, 5);
  await v.settle();
  assert.equal(await v.page.locator(".list-dialog").count(), 0);
  await done(v);
});

test("sharing asks for the hint; unsharing shows nothing new", async () => {
  const cases: Array<[unknown, string | null]> = [
    [{ signedIn: false }, "Sign in (Settings → Profile) to sync shared words to your team."],
    [{ signedIn: true, storageMode: "local" }, "Turn on Cloud sync in Settings → Data & Sync so your team receives shared words."],
    [{ signedIn: true, storageMode: "cloud", hasOrg: false }, "Create or join a team in Settings → Team to share these words."],
    [{ signedIn: true, storageMode: "cloud", hasOrg: true }, null],
  ];
  for (const [diagnosis, hint] of cases) {
    const v = await openSection("dictionary", { diagnose: { value: diagnosis } });
    await v.page.click('.list-row[data-id="new"] [data-action="share"]');
    await v.settle();
    assert.deepEqual(await textOf(v, '[data-part="share-hint"] span'), hint ? [hint] : [], JSON.stringify(diagnosis));
    await v.clearCalls();
    await v.page.click('.list-row[data-id="rule"] [data-action="share"]');
    await v.settle();
    assert.equal((await v.calls("diagnose")).length, 0, "unsharing asks nothing");
    if (hint) {
      await v.page.click(".hint-close");
      assert.equal(await v.page.locator('[data-part="share-hint"]').count(), 0);
    }
    await done(v);
  }
});

test("snippets: chips in curly quotes, the dialog's checks, the expansion as typed, rows as text", async () => {
  const v = await openSection("snippets", {
    get_snippets: { value: [{ id: "s1", trigger: HOSTILE, expansion: "<b>x</b>", favorite: false, shared: false, ts: 1 }] },
    diagnose: { value: { signedIn: false } },
  });
  assert.deepEqual(await textOf(v, ".list-row .row-main"), [`${HOSTILE}→<b>x</b>`]);
  assert.equal(await v.page.locator(".list-row img, .list-row b").count(), 0);
  assert.deepEqual(await textOf(v, ".list-banner h2"), ["The stuff you shouldn't have to re-type."]);
  assert.deepEqual(await textOf(v, ".chip"), ["“my email”", "“intro email”", "“rewrite prompt”"]);
  await v.page.click('.list-row [data-action="share"]');
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-part="share-hint"] span'), ["Sign in (Settings → Profile) to sync shared snippets to your team."]);

  await v.page.click(".add-new");
  assert.deepEqual(await textOf(v, ".list-dialog .dialog-title"), ["Add snippet"]);
  assert.equal(await v.page.getAttribute('[data-field="trigger"]', "placeholder"), "Snippet trigger (e.g. “my email”)");
  const checks: Array<[string, string, string]> = [
    ["  ", "x", "Enter a trigger word."],
    ["sig", "   ", "Enter the text it should expand to."],
    [` ${HOSTILE.toUpperCase()} `, "x", `“${HOSTILE.toUpperCase()}” is already a snippet.`],
  ];
  for (const [trigger, expansion, message] of checks) {
    await v.page.fill('[data-field="trigger"]', trigger);
    await v.page.fill('[data-field="expansion"]', expansion);
    await v.page.click('.list-dialog [data-action="save"]');
    assert.deepEqual(await textOf(v, ".dialog-message"), [message]);
  }
  await v.page.fill('[data-field="trigger"]', " sig ");
  await v.page.fill('[data-field="expansion"]', "  Best,\n  Ada ");
  await v.page.click('.list-dialog [data-action="save"]');
  await v.settle();
  const save = await lastSave(v, "set_snippets");
  assert.deepEqual([save.entries[0]!.trigger, save.entries[0]!.expansion], ["sig", "  Best,\n  Ada "]);
  assert.equal(save.base.length, 1);

  await v.page.click('.chip[data-chip="“intro email”"]');
  await v.settle();
  const chip = (await lastSave(v, "set_snippets")).entries[0]!;
  assert.deepEqual([chip.trigger, chip.expansion], ["intro email", "Hey, would love to find some time to chat later this week."]);
  await v.page.click('[data-tab="shared"]');
  await v.settle();
  await done(v);

  const none = await openSection("snippets");
  await none.page.click('[data-tab="shared"]');
  assert.deepEqual(await textOf(none, '[data-part="shared-empty"] h2'), ["The snippets your team shouldn\u2019t have to retype."]);
  await none.page.click('[data-tab="all"]');
  assert.deepEqual(await textOf(none, '[data-part="empty"] h2, [data-part="empty"] p'), ["No snippets yet.", "Save a trigger word and the text it should expand to."]);
  await done(none);
});

test("style: tabs, banners, the chosen card, and a choice that keeps a hotkey changed meanwhile", async () => {
  const v = await openSection("style", { get_settings: { value: { tones: { work: "formal" }, hotkeys: { dictate: "fn" } } } });
  assert.deepEqual(await textOf(v, ".style-view .tab"), ["Personal messages", "Work messages", "Email", "Other", "Auto CleanupBeta"]);
  assert.deepEqual(await textOf(v, ".style-card.chosen .card-title"), ["Casual"]);
  await v.page.click('[data-tab="work"]');
  assert.deepEqual(await textOf(v, ".style-banner h2, .style-banner p"), ["This style applies in workplace messengers", "Slack, Microsoft Teams, LinkedIn."]);
  assert.deepEqual(await textOf(v, ".style-card.chosen .card-title"), ["Formal."]);
  await v.page.click('[data-tab="cleanup"]');
  assert.deepEqual(await textOf(v, ".style-card .card-title"), ["Auto", "None", "Light", "Medium", "High"]);
  assert.deepEqual(await textOf(v, ".style-card.chosen .card-title"), ["Medium"]);

  await v.page.click('[data-tab="email"]');
  assert.deepEqual(await textOf(v, '.style-card[data-value="formal"] .preview-line'), [
    "Hi Alex,",
    "It was great talking with you today. Looking forward to our next chat.",
    "Best,",
    "Mary",
  ]);
  await v.reply("get_settings", { value: { tones: { work: "formal" }, hotkeys: { dictate: "f13" } } });
  await v.clearCalls();
  await v.page.click('.style-card:has-text("Excited!")');
  await v.settle();
  assert.deepEqual((await v.calls()).map((c) => c.cmd), ["get_settings", "set_settings"]);
  assert.deepEqual((await v.calls("set_settings"))[0]!.args, {
    settings: {
      tones: { personal: "casual", work: "formal", email: "excited", other: "casual" },
      hotkeys: { dictate: "f13" },
      auto_cleanup: "medium",
    },
  });
  assert.deepEqual(await textOf(v, ".style-card.chosen .card-title"), ["Excited!"]);
  await done(v);
});
