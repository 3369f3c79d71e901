// The settings dialog's pure parts: loaded values and defaults, hotkey lists,
// flags, language pickers, member names, invitation edits and times, the
// status line; and the style view's save.

process.env.TZ = "Europe/Berlin";

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  editedInvite,
  flagOf,
  hotkeyChoices,
  inviteTime,
  memberName,
  membersInOrder,
  readLoaded,
  roleLabel,
  searchLanguages,
  spokenChoices,
  statusLine,
  type Hotkeys,
} from "../src/views/main/settings/model.ts";
import { StyleController } from "../src/views/main/style/model.ts";
import type { Call } from "../src/bridge/commands.ts";
import { flush } from "./fake-bridge.ts";

test("values loaded at opening, each with its default", () => {
  const d = readLoaded({});
  assert.deepEqual(d.hotkeys, { dictate: "fn", command: "right_opt", edit: "right_ctrl", handsfree: "none" });
  assert.equal(d.clipboardMs, 180);
  assert.equal(d.microphone, "");
  assert.equal(d.promptOnNewDevice, true);
  assert.deepEqual(d.data, { storageMode: "local", lockOnSignout: false, syncDictionary: true, syncSnippets: true, syncHistory: false });
  assert.deepEqual(d.languages, { languages: [], output_default: "en", output_by_mode: { personal: "", work: "", email: "", other: "" } });

  const s = readLoaded({
    hotkeys: { dictate: "", command: "f13", edit: "none" },
    clipboard: { restore_delay_ms: 0 },
    audio: { prompt_on_new_device: null, input_device: "USB" },
    data: { storage_mode: "Cloud", sync_dictionary: false, sync_snippets: "no", sync_history: 1, lock_on_signout: true },
    languages: { languages: ["de", 3], output_by_mode: { work: "fr", extra: "x" }, keep: 1 },
  });
  assert.deepEqual(s.hotkeys, { dictate: "fn", command: "f13", edit: "none", handsfree: "none" });
  assert.equal(s.clipboardMs, 180);
  assert.equal(s.promptOnNewDevice, true);
  assert.deepEqual(s.data, { storageMode: "local", lockOnSignout: true, syncDictionary: false, syncSnippets: true, syncHistory: false });
  assert.deepEqual(s.languages, {
    languages: ["de"],
    output_default: "en",
    output_by_mode: { personal: "", work: "fr", email: "", other: "", extra: "x" },
    keep: 1,
  });
});

test("each hotkey list leaves out the keys of the other three; only Off repeats", () => {
  const keys: Hotkeys = { dictate: "fn", command: "right_opt", edit: "right_ctrl", handsfree: "none" };
  const dictate = hotkeyChoices(keys, "dictate");
  assert.ok(!dictate.includes("none"), "dictation has no Off");
  for (const k of ["right_opt", "right_ctrl"]) assert.ok(!dictate.includes(k), k);
  assert.ok(dictate.includes("fn"));
  assert.deepEqual(hotkeyChoices(keys, "command").slice(0, 3), ["none", "right_opt", "left_opt"]);
  assert.ok(!hotkeyChoices(keys, "handsfree").includes("fn"));
  // Command off: its key is free for the others.
  const freed = { ...keys, command: "none" };
  assert.ok(hotkeyChoices(freed, "dictate").includes("right_opt"));
  assert.ok(hotkeyChoices(freed, "handsfree").includes("right_opt"));
});

test("flags: the country's regional letters; auto, empty and unknown codes show the globe", () => {
  const cases: Array<[string, string]> = [
    ["de", "🇩🇪"],
    ["en", "🇬🇧"],
    ["en-GB", "🇬🇧"],
    ["cy", "🇬🇧"],
    ["sw", "🇰🇪"],
    ["auto", "🌐"],
    ["", "🌐"],
    ["eo", "🌐"],
  ];
  for (const [code, flag] of cases) assert.equal(flagOf(code), flag, code);
});

test("language pickers: the spoken list's first entry and the search", () => {
  const all = [["en", "English"], ["de", "German"], ["fr", "French"]] as const;
  assert.deepEqual(spokenChoices(all, []), [["", "Auto-detect (any language)"], ...all]);
  assert.deepEqual(spokenChoices(all, ["de"]), [["", "Add another language…"], ["en", "English"], ["fr", "French"]]);
  assert.deepEqual(searchLanguages(all, "  GER "), [["de", "German"]]);
  assert.deepEqual(searchLanguages(all, "xyz"), []);
});

test("member names, roles and order", () => {
  const me = { email: "ada@x.test", name: "Ada Lovelace" };
  const cases: Array<[{ uid: string; email: string; role: string }, string]> = [
    [{ uid: "1", email: "ada@x.test", role: "owner" }, "Ada Lovelace"],
    [{ uid: "2", email: "grace.b-hopper_jr@x.test", role: "" }, "Grace B Hopper Jr"],
    [{ uid: "uid_7f.k", email: "", role: "member" }, "Uid 7f K"],
  ];
  for (const [m, name] of cases) assert.equal(memberName(m, me), name, m.email || m.uid);
  assert.equal(memberName({ uid: "1", email: "ada@x.test", role: "" }, { email: "ada@x.test", name: "" }), "Ada");
  assert.deepEqual([roleLabel(""), roleLabel("admin"), roleLabel("owner")], ["Member", "Admin", "Owner"]);
  const order = membersInOrder([
    { uid: "a", email: "", role: "member" },
    { uid: "b", email: "", role: "owner" },
    { uid: "c", email: "", role: "admin" },
  ]);
  assert.deepEqual(order.map((m) => m.uid), ["b", "a", "c"]);
});

test("an invitation edit sends the trimmed lower-case address, or nothing", () => {
  const cases: Array<[string, string | null]> = [
    ["  Bob@X.test ", null], // the same address in other case
    ["", null],
    ["   ", null],
    [" Carol@X.test", "carol@x.test"],
  ];
  for (const [typed, want] of cases) assert.equal(editedInvite("bob@x.test", typed), want, typed);
});

test("invitation times: short month, day, hour and minute; a dash when missing or unreadable", () => {
  const t = Date.UTC(2026, 11, 17, 14, 5);
  assert.equal(inviteTime(t, "en-US"), "Dec 17, 3:05 PM");
  assert.equal(inviteTime(new Date(t).toISOString(), "en-US"), "Dec 17, 3:05 PM");
  for (const bad of [undefined, null, "", "soon", {}]) assert.equal(inviteTime(bad, "en-US"), "—", String(bad));
});

test("the status line and its tone", () => {
  const ok = { reachable: true, storageMode: "cloud", signedIn: true, tokenValid: true };
  const cases: Array<[unknown, string, string]> = [
    ["checking", "Checking…", "good"],
    [null, "Backend unreachable", "bad"],
    [{ ...ok, reachable: false }, "Backend unreachable", "bad"],
    [{ ...ok, storageMode: "local" }, "Healthy · cloud sync off", "warning"],
    [{ ...ok, signedIn: false }, "Healthy · not signed in", "warning"],
    [{ ...ok, tokenValid: false }, "Session expired · sign in again", "bad"],
    [ok, "Connected · syncing", "good"],
  ];
  for (const [d, text, tone] of cases) assert.deepEqual(statusLine(d), { text, tone }, JSON.stringify(d));
});

test("a style choice reads the settings again and keeps what changed meanwhile", async () => {
  let settings: Record<string, unknown> = { hotkeys: { dictate: "fn" }, tones: { work: "formal" } };
  const sent: unknown[] = [];
  const call = ((name: string, args?: { settings: unknown }) => {
    if (name === "get_settings") return Promise.resolve(structuredClone(settings));
    if (name === "set_settings") sent.push(args!.settings);
    return Promise.resolve(null);
  }) as unknown as Call;
  const c = new StyleController(call);
  c.start();
  await flush();
  assert.deepEqual(c.store.get(), { autoCleanup: "medium", tones: { personal: "casual", work: "formal", email: "casual", other: "casual" } });
  settings = { ...settings, hotkeys: { dictate: "f13" } }; // another window changed the key
  c.choose("email", "excited");
  assert.equal(c.store.get().tones.email, "excited", "shown at once");
  await flush();
  assert.deepEqual(sent, [
    {
      hotkeys: { dictate: "f13" },
      auto_cleanup: "medium",
      tones: { personal: "casual", work: "formal", email: "excited", other: "casual" },
    },
  ]);
});
