// The dictionary and snippet lists without a page: ids, the duplicate test,
// order and filters, the share hint, the dialogs' checks and what a save
// sends as its base.

import { test } from "node:test";
import assert from "node:assert/strict";
import { isDuplicate, ListController, newId, ordered, shareHint, visible, type ListRow } from "../src/views/main/lists/model.ts";
import { checkDict, dictKey, dictShown, draftOf, readDictRow, type DictRow } from "../src/views/main/dictionary/model.ts";
import { checkSnippet, readSnippetRow } from "../src/views/main/snippets/model.ts";
import type { Call } from "../src/bridge/commands.ts";
import { flush } from "./fake-bridge.ts";

const row = (id: string, word: string, ts: number, extra: Partial<DictRow> = {}): DictRow => ({
  id,
  word,
  replacement: null,
  favorite: false,
  shared: false,
  ts,
  ...extra,
});

test("a new id is a UUID where the page has one, else milliseconds and a number below 1,000,000", () => {
  assert.equal(newId(5, () => "uuid-1"), "uuid-1");
  assert.equal(newId(1700, null, () => 0.999999999), "1700-999999");
  assert.equal(newId(1700, null, () => 0), "1700-0");
});

test("duplicates: trimmed, letter case ignored, the entry's own id skipped", () => {
  const rows = [row("a", "figma", 1), row("b", "Kubernetes ", 2)];
  const cases: Array<[string, string | undefined, boolean]> = [
    ["  Figma ", undefined, true],
    ["FIGMA", "b", true],
    ["figma", "a", false], // editing an entry to its own word
    ["kubernetes", undefined, true],
    ["figm", undefined, false],
  ];
  for (const [text, own, want] of cases) assert.equal(isDuplicate(rows, dictKey, text, own), want, `${text} / ${own}`);
});

test("order and filters: favourites first, then newer; tabs; search in the shown text", () => {
  const rows = [
    row("old-fav", "Zeta", 1, { favorite: true }),
    row("new", "alpha", 30),
    row("mid", "teh", 20, { replacement: "the", shared: true }),
  ];
  assert.deepEqual(ordered(rows).map((r) => r.id), ["old-fav", "new", "mid"]);
  const cases: Array<[Parameters<typeof visible>[1], string, string[]]> = [
    ["all", "", ["old-fav", "new", "mid"]],
    ["personal", "", ["old-fav", "new"]],
    ["shared", "", ["mid"]],
    ["all", "  → THE ", ["mid"]],
    ["all", "zet", ["old-fav"]],
    ["personal", "teh", []],
  ];
  for (const [tab, q, want] of cases) assert.deepEqual(visible(rows, tab, q, dictShown).map((r) => r.id), want, `${tab} "${q}"`);
});

test("the share hint follows the diagnosis", () => {
  const hints = { signIn: "sign in", cloud: "cloud", team: "team" };
  const cases: Array<[unknown, string | null]> = [
    [null, "sign in"],
    [{ signedIn: false, storageMode: "cloud", hasOrg: true }, "sign in"],
    [{ signedIn: true, storageMode: "local", hasOrg: true }, "cloud"],
    [{ signedIn: true, storageMode: "cloud", hasOrg: false }, "team"],
    [{ signedIn: true, storageMode: "cloud", hasOrg: true }, null],
  ];
  for (const [d, want] of cases) assert.equal(shareHint(d, hints), want, JSON.stringify(d));
});

test("the dictionary dialog's checks in order, and the entry it saves", () => {
  const rows = [row("a", "figma", 1), row("b", "teh", 2, { replacement: "the", favorite: true })];
  const id = () => "new-id";
  const cases: Array<[DictRow | null, Partial<ReturnType<typeof draftOf>>, string]> = [
    [null, { word: "  " }, "Enter a word."],
    [null, { correction: true, word: " ", replacement: "" }, "Enter the misspelling."],
    [null, { correction: true, word: "recieve", replacement: "  " }, "Enter the correct spelling."],
    [null, { word: "  Figma " }, "“Figma” is already in your dictionary."],
  ];
  for (const [editing, d, message] of cases) assert.deepEqual(checkDict(rows, editing, { ...draftOf(editing), ...d }, 99, id), { message });

  assert.deepEqual(checkDict(rows, null, { ...draftOf(null), word: " Qib ", shared: true }, 99, id), {
    row: { id: "new-id", word: "Qib", replacement: null, favorite: false, shared: true, ts: 99 },
  });
  // Editing keeps id, favourite and ts; its own word is no duplicate.
  const editing = rows[1]!;
  assert.deepEqual(checkDict(rows, editing, { ...draftOf(editing), replacement: " thee " }, 99, id), {
    row: { id: "b", word: "teh", replacement: "thee", favorite: true, shared: false, ts: 2 },
  });
  // Correction switched off: the replacement goes.
  assert.deepEqual(checkDict(rows, editing, { ...draftOf(editing), correction: false }, 99, id), {
    row: { id: "b", word: "teh", replacement: null, favorite: true, shared: false, ts: 2 },
  });
});

test("the snippet dialog's checks; the expansion is kept exactly as typed", () => {
  const rows = [readSnippetRow({ id: "a", trigger: "brb", expansion: "be right back", ts: 1 })!];
  const id = () => "n";
  const cases: Array<[string, string, string]> = [
    [" ", "x", "Enter a trigger word."],
    ["sig", " \n ", "Enter the text it should expand to."],
    [" BRB ", "x", "“BRB” is already a snippet."],
  ];
  for (const [trigger, expansion, message] of cases)
    assert.deepEqual(checkSnippet(rows, null, { shared: false, trigger, expansion }, 5, id), { message });
  assert.deepEqual(checkSnippet(rows, null, { shared: false, trigger: " sig ", expansion: "  Best,\n A " }, 5, id), {
    row: { id: "n", trigger: "sig", expansion: "  Best,\n A ", favorite: false, shared: false, ts: 5 },
  });
});

test("rows are read defensively and keep their other fields", () => {
  assert.equal(readDictRow({ word: "x" }), null);
  assert.equal(readDictRow("x"), null);
  assert.deepEqual(readDictRow({ id: "1", word: "w", source: "app_context", ts: "soon" }), {
    id: "1",
    word: "w",
    source: "app_context",
    replacement: null,
    favorite: false,
    shared: false,
    ts: 0,
  });
});

test("every save sends the whole list with the rows as last loaded; a good save becomes the next base", async () => {
  const loaded = [row("a", "alpha", 1), row("b", "beta", 2)];
  const sent: Array<{ entries: ListRow[]; base: ListRow[] }> = [];
  let fail = false;
  const call = ((name: string, args?: { entries: ListRow[]; base: ListRow[] }) => {
    if (name === "get_dictionary") return Promise.resolve(loaded);
    if (name === "set_dictionary") {
      sent.push(args!);
      return fail ? Promise.reject("disk full") : Promise.resolve(null);
    }
    return Promise.resolve(null);
  }) as unknown as Call;
  const c = new ListController<DictRow>({
    call,
    read: readDictRow,
    load: "get_dictionary",
    save: "set_dictionary",
    hints: { signIn: "", cloud: "", team: "" },
  });
  c.start();
  await flush();
  fail = true;
  c.toggleFavorite("a");
  await flush();
  assert.deepEqual(sent[0]!.base, loaded);
  assert.deepEqual(sent[0]!.entries.map((r) => [r.id, r.favorite, r.ts]), [["a", true, 1], ["b", false, 2]]);
  // The failed save leaves the list as shown, and the base as loaded.
  assert.equal(c.rows[0]!.favorite, true);
  fail = false;
  c.remove("b");
  await flush();
  assert.deepEqual(sent[1]!.base, loaded);
  assert.deepEqual(sent[1]!.entries.map((r) => r.id), ["a"]);
  c.saveRow(row("c", "gamma", 3));
  await flush();
  assert.deepEqual(sent[2]!.base.map((r) => r.id), ["a"]);
  assert.deepEqual(sent[2]!.entries.map((r) => r.id), ["c", "a"]);
  c.stop();
});
