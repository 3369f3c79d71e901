// The settings dialog in a real browser engine at the main window's size,
// with a fake program behind the bridge and a paused clock.

process.env.TZ = "Europe/Berlin";

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type Reply, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const HOSTILE = "<img src=x onerror=alert(1)>";

async function openSettings(panel: string, replies: Record<string, Reply> = {}): Promise<ViewPage> {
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
      "plugin:app|version": { value: "0.2.0" },
      get_languages: { value: [["en", "English"], ["de", "German"], ["fr", "French"], ["eo", "Esperanto"]] },
      list_input_devices: { value: [{ name: "USB Mic", is_default: false }, { name: "Built-in", is_default: true }] },
      diagnose: { value: { reachable: true, storageMode: "cloud", signedIn: true, tokenValid: true, hasOrg: true } },
      ...replies,
    },
  });
  await v.page.click(".profile-trigger");
  await v.page.click('.menu-item:has-text("Settings")');
  await v.page.waitForSelector(".settings-panel .panel-body");
  if (panel !== "general") {
    await v.page.click(`[data-panel-link="${panel}"]`);
  }
  await v.settle();
  return v;
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const textOf = (v: ViewPage, sel: string) => v.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
const options = (v: ViewPage, action: string) => textOf(v, `[data-hotkey="${action}"] option`);

test("general: the foot's version and saving mark, hotkeys that exclude each other, clipboard, microphone", async () => {
  const v = await openSettings("general", {
    get_settings: { value: { hotkeys: { dictate: "fn", command: "right_opt" }, audio: { input_device: "USB Mic" } } },
    set_hotkeys: { hold: true },
  });
  assert.deepEqual(await textOf(v, ".settings-side h3"), ["Settings", "Account"]);
  assert.deepEqual(await textOf(v, ".side-item"), ["General", "Languages", "Profile", "Team", "Data & Sync"]);
  assert.deepEqual(await textOf(v, '[data-part="foot"]'), ["CorvoLin 0.2.0"]);

  const dictate = await options(v, "dictate");
  for (const k of ["Right ⌥ Option", "Right ⌃ Control", "Off"]) assert.ok(!dictate.includes(k), k);
  assert.ok(dictate.includes("Fn / 🌐 Globe"));
  assert.deepEqual((await options(v, "command")).slice(0, 2), ["Off", "Right ⌥ Option"]);
  assert.ok(!(await options(v, "handsfree")).includes("Fn / 🌐 Globe"));

  await v.page.selectOption('[data-hotkey="command"]', "none");
  await v.settle();
  assert.deepEqual((await v.calls("set_hotkeys")).map((c) => c.args), [{ dictate: "fn", command: "none", edit: "right_ctrl", handsfree: "none" }]);
  assert.deepEqual(await textOf(v, '[data-part="foot"]'), ["CorvoLin 0.2.0 · saving…"]);
  assert.ok((await options(v, "dictate")).includes("Right ⌥ Option"), "a key set to Off is free for the others");
  assert.ok((await options(v, "edit")).includes("Right ⌥ Option"));
  await v.release("set_hotkeys", { value: null });
  assert.deepEqual(await textOf(v, '[data-part="foot"]'), ["CorvoLin 0.2.0"]);

  assert.deepEqual(await textOf(v, '[data-part="clipboard"] .active'), ["Default (180ms)"]);
  await v.page.click('[data-part="clipboard"] button:has-text("Safe (300ms)")');
  await v.settle();
  assert.deepEqual((await v.calls("set_clipboard_delay")).map((c) => c.args), [{ ms: 300 }]);
  assert.deepEqual(await textOf(v, '[data-part="clipboard"] .active'), ["Safe (300ms)"]);

  assert.deepEqual(await textOf(v, '[data-part="microphone"] option'), ["System default", "USB Mic", "Built-in (system default)"]);
  assert.equal(await v.page.inputValue('[data-part="microphone"]'), "USB Mic");
  await v.page.selectOption('[data-part="microphone"]', "");
  await v.settle();
  assert.deepEqual((await v.calls("set_input_device")).map((c) => c.args), [{ name: "" }]);

  await v.reply("get_settings", { value: { hotkeys: { dictate: "f13" }, audio: { input_device: "USB Mic" } } });
  await v.page.click('[data-switch="prompt-new-device"]');
  await v.settle();
  assert.deepEqual((await v.calls("set_settings")).map((c) => c.args), [
    { settings: { hotkeys: { dictate: "f13" }, audio: { input_device: "USB Mic", prompt_on_new_device: false } } },
  ]);

  // The agent's texts say what it does.
  const texts = (await textOf(v, ".settings-panel")).join("");
  assert.ok(texts.includes("When nothing applies, it pastes just your words."));
  assert.ok(texts.includes("anything that can’t be undone waits until you say “confirm”."));
  assert.ok(!texts.includes("It never types what you said."));
  await v.page.click('[data-part="appearance"] button:has-text("Dark")');
  assert.equal(await v.page.evaluate(() => localStorage.getItem("corvolin.appearance")), "dark");
  assert.equal(await v.page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  await done(v);
});

test("languages: chips, the last one removed, pickers with flags and search, the whole part sent", async () => {
  const v = await openSettings("languages", {
    get_settings: { value: { languages: { languages: ["de"], output_default: "en", output_by_mode: { work: "auto" } } } },
  });
  assert.deepEqual(await textOf(v, '[data-picker="spoken"] .picker-name'), ["Add another language…"]);
  assert.deepEqual(await textOf(v, ".language-chip"), ["German×"]);
  assert.deepEqual(await textOf(v, '[data-picker="output"] .picker-button'), ["🇬🇧English▾"]);
  assert.deepEqual(await textOf(v, '[data-picker="output-work"] .picker-button'), ["🌐Keep spoken▾"]);
  assert.deepEqual(await textOf(v, '[data-picker="output-email"] .picker-button'), ["🌐Use default▾"]);

  await v.page.click('.language-chip [title="Remove"]');
  await v.settle();
  assert.deepEqual((await v.calls("set_languages")).at(-1)!.args, {
    languages: { languages: [], output_default: "en", output_by_mode: { personal: "", work: "auto", email: "", other: "" } },
  });
  assert.deepEqual(await textOf(v, '[data-picker="spoken"] .picker-name'), ["Auto-detect (any language)"]);
  assert.equal(await v.page.locator(".language-chip").count(), 0);
  assert.equal(await v.page.locator('[data-setting="spoken-chips"]').count(), 0);

  await v.page.click('[data-picker="spoken"] .picker-button');
  assert.deepEqual(await textOf(v, ".picker-entry"), ["🌐Auto-detect (any language)", "🇬🇧English", "🇩🇪German", "🇫🇷French", "🌐Esperanto"]);
  await v.page.fill(".picker-search", "xyz");
  assert.deepEqual(await textOf(v, ".picker-none"), ["No languages match “xyz”."]);
  await v.page.fill(".picker-search", " GER");
  await v.page.click('.picker-entry[data-code="de"]');
  await v.settle();
  assert.deepEqual(((await v.calls("set_languages")).at(-1)!.args as { languages: { languages: string[] } }).languages.languages, ["de"]);
  // Closed, and the search cleared for the next opening.
  await v.page.click('[data-picker="output"] .picker-button');
  assert.equal(await v.page.inputValue(".picker-search"), "");
  await v.page.click(".picker-close");
  assert.equal(await v.page.locator(".picker-grid-box").count(), 0);
  await done(v);
});

test("profile: a user without a name or id", async () => {
  const v = await openSettings("profile", { get_auth: { value: { user: { ...USER, name: "", id: "" } } } });
  assert.deepEqual(await textOf(v, ".settings-panel .profile-name"), ["ada"]);
  assert.deepEqual(await textOf(v, ".profile-rows dd"), ["—", "ada@example.test", "—"]);
  await v.page.click('.settings-panel button:has-text("Sign out")');
  await v.settle();
  assert.equal((await v.calls("sign_out")).length, 1);
  await done(v);
});

const TEAM: Record<string, Reply> = {
  list_orgs: { value: { orgs: [{ orgId: "o1", name: HOSTILE, role: "owner" }], currentOrg: "o1" } },
  list_invites: { error: "boom" },
  list_members: {
    value: {
      members: [
        { uid: "u2", email: "grace.hopper@example.test", role: "admin" },
        { uid: "u1", email: "ada@example.test", role: "owner" },
        { uid: "svc_build-bot", email: "", role: "" },
      ],
    },
  },
  list_org_invites: {
    value: { invites: [{ email: HOSTILE, invitedBy: "ada@example.test", createdAt: Date.UTC(2026, 11, 1, 9, 7), role: "member" }, { email: "bob@example.test", invitedBy: "", role: "member" }] },
  },
};

test("team: members and invitations as text, names from addresses or uids, removal, invitation edits", async () => {
  const v = await openSettings("team", TEAM);
  assert.deepEqual(await textOf(v, ".team-head h3"), [`Team | ${HOSTILE}`]);
  assert.equal(await v.page.locator(".settings-panel img").count(), 0);
  assert.deepEqual(await textOf(v, '[data-tab="members"], [data-tab="invited"]'), ["Team members (3)", "Invited (2)"]);
  assert.deepEqual(await textOf(v, '[data-part="owner"]'), ["Owner ada@example.test"]);
  assert.deepEqual(await textOf(v, '[data-part="members"] > p'), ["3 members · access levels shown per row"]);
  assert.deepEqual(await textOf(v, ".member-name"), ["Ada Tester", "Grace Hopper", "Svc Build Bot"]);
  assert.deepEqual(await textOf(v, '[data-part="members"] tbody td:nth-child(2)'), ["You", "Active", "Active"]);
  assert.deepEqual(await textOf(v, '[data-part="members"] .role-badge'), ["Owner", "Admin", "Member"]);
  // Neither the owner's row nor the user's own has the ✕.
  assert.equal(await v.page.locator('tr[data-uid="u1"] .row-x').count(), 0);
  await v.page.click('tr[data-uid="svc_build-bot"] .row-x');
  await v.settle();
  assert.deepEqual((await v.calls("remove_member")).map((c) => c.args), [{ orgId: "o1", uid: "svc_build-bot" }]);

  await v.page.click('[data-tab="invited"]');
  assert.deepEqual(await textOf(v, '[data-part="invited"] > p'), ["2 pending invitations"]);
  assert.deepEqual(await textOf(v, ".invite-email"), [HOSTILE, "bob@example.test"]);
  assert.deepEqual(await textOf(v, '[data-part="invited"] tbody td:nth-child(2)'), ["Dec 1, 10:07 AM", "—"]);

  // The same address in other case sends nothing; Escape cancels.
  await v.clearCalls();
  await v.page.click('tr[data-email="bob@example.test"] [title="Edit email"]');
  await v.page.fill(".invite-edit", "  BOB@Example.test ");
  await v.page.press(".invite-edit", "Enter");
  await v.settle();
  assert.deepEqual((await v.calls()).map((c) => c.cmd), []);
  await v.page.click('tr[data-email="bob@example.test"] [title="Edit email"]');
  await v.page.fill(".invite-edit", "carol@example.test");
  await v.page.press(".invite-edit", "Escape");
  await v.settle();
  assert.deepEqual((await v.calls()).map((c) => c.cmd), []);
  await v.page.click('tr[data-email="bob@example.test"] [title="Edit email"]');
  await v.page.fill(".invite-edit", " Carol@Example.test");
  await v.page.press(".invite-edit", "Enter");
  await v.settle();
  assert.deepEqual((await v.calls()).filter((c) => c.cmd === "delete_invite" || c.cmd === "invite_member").map((c) => [c.cmd, c.args]), [
    ["delete_invite", { orgId: "o1", email: "bob@example.test" }],
    ["invite_member", { orgId: "o1", email: "carol@example.test" }],
  ]);
  await done(v);
});

test("team: an invite whose e-mail was not sent, failures shown, creating and accepting", async () => {
  const v = await openSettings("team", { ...TEAM, invite_member: { value: { emailed: false } } });
  await v.page.click('button[title="Invite a teammate"]');
  await v.page.fill('[data-part="invite-row"] input', " dan@example.test ");
  await v.page.press('[data-part="invite-row"] input', "Enter");
  await v.settle();
  assert.deepEqual((await v.calls("invite_member")).map((c) => c.args), [{ orgId: "o1", email: "dan@example.test" }]);
  assert.deepEqual(await textOf(v, '[data-part="team-error"]'), ["Invite saved, but the email couldn’t be sent (check Resend setup)."]);
  assert.equal(await v.page.locator('[data-part="invite-row"]').count(), 0);
  assert.equal(await v.page.getAttribute('[data-tab="invited"]', "aria-selected"), "true");
  await v.reply("remove_member", { error: "only owners can remove members" });
  await v.page.click('[data-tab="members"]');
  await v.page.click('tr[data-uid="u2"] .row-x');
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-part="team-error"]'), ["only owners can remove members"]);
  await done(v);

  const failing = await openSettings("team", { list_orgs: { error: "request failed (503)" } });
  assert.deepEqual(await textOf(failing, ".team-error"), ["request failed (503)"]);
  await done(failing);

  const fresh = await openSettings("team", { list_orgs: { value: { orgs: [] } }, list_invites: { value: { invites: [] } } });
  assert.deepEqual(await textOf(fresh, '[data-part="team-create"] h3'), ["Invite your team to join you on CorvoLin"]);
  await fresh.page.fill('[data-part="team-create"] input', "  ");
  await fresh.page.press('[data-part="team-create"] input', "Enter");
  await fresh.page.fill('[data-part="team-create"] input', " Crew ");
  await fresh.page.click('button:has-text("Create team")');
  await fresh.settle();
  assert.deepEqual((await fresh.calls("create_org")).map((c) => c.args), [{ name: "Crew" }]);
  await done(fresh);

  const invited = await openSettings("team", {
    list_orgs: { value: { orgs: [] } },
    list_invites: { value: { invites: [{ orgId: "o9", orgName: HOSTILE, role: "member" }] } },
  });
  assert.deepEqual(await textOf(invited, '[data-part="team-invited"] .team-row b'), [HOSTILE]);
  assert.deepEqual(await textOf(invited, '[data-part="team-invited"] .team-row .muted'), ["Invited as member"]);
  await invited.page.click('button:has-text("Accept")');
  await invited.settle();
  assert.deepEqual((await invited.calls("accept_invite")).map((c) => c.args), [{ orgId: "o9" }]);
  await done(invited);
});

test("data & sync: status lines, mode and switches with all five values, Sync now and its outcome", async () => {
  const lines: Array<[Reply, string, string]> = [
    [{ error: "offline" }, "Backend unreachable", "bad"],
    [{ value: { reachable: true, storageMode: "local", signedIn: true } }, "Healthy · cloud sync off", "warning"],
    [{ value: { reachable: true, storageMode: "cloud", signedIn: true, tokenValid: false } }, "Session expired · sign in again", "bad"],
  ];
  for (const [reply, text, tone] of lines) {
    const v = await openSettings("data", { diagnose: reply });
    assert.deepEqual(await textOf(v, '[data-part="status"] .status-text'), [text]);
    assert.equal(await v.page.getAttribute('[data-part="status"]', "data-tone"), tone);
    await done(v);
  }

  const v = await openSettings("data", { diagnose: { hold: true } });
  assert.deepEqual(await textOf(v, '[data-part="status"] .status-text'), ["Checking…"]);
  await v.release("diagnose", { value: { reachable: true, storageMode: "cloud", signedIn: true, tokenValid: true } });
  assert.deepEqual(await textOf(v, '[data-part="status"] .status-text'), ["Connected · syncing"]);
  assert.equal(await v.page.locator(".sync-switches").count(), 0, "local: no switches");
  await v.page.click('[data-mode="cloud"]');
  await v.settle();
  assert.deepEqual((await v.calls("set_data_prefs")).map((c) => c.args), [
    { storageMode: "cloud", lockOnSignout: false, syncDictionary: true, syncSnippets: true, syncHistory: false },
  ]);
  await v.page.click('[data-switch="Sync history"]');
  await v.settle();
  assert.deepEqual((await v.calls("set_data_prefs")).at(-1)!.args, {
    storageMode: "cloud",
    lockOnSignout: false,
    syncDictionary: true,
    syncSnippets: true,
    syncHistory: true,
  });
  await v.page.click('[data-action="sync-now"]');
  await v.settle();
  assert.equal((await v.calls("sync_now")).length, 1);
  assert.deepEqual(await textOf(v, ".sync-status"), ["Syncing…"]);
  assert.equal(await v.page.isDisabled('[data-action="sync-now"]'), true);
  await v.emit("sync:done");
  assert.deepEqual(await textOf(v, ".sync-status"), ["Synced just now"]);
  await v.page.click('[data-action="sync-now"]');
  await v.emit("sync:error", "request failed (503)");
  assert.deepEqual(await textOf(v, ".sync-status"), ["Sync failed: request failed (503)"]);
  await done(v);
});
