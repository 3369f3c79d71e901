// The main window in a real browser engine at its window's size (1120×760),
// with a fake program behind the bridge and the page's clock driven by hand.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type OpenOptions, type Reply, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const OFFER = { version: "0.2.1", currentVersion: "0.2.0", date: "2026-12-01T10:00:00Z", body: "Faster start\nFewer typos" };
const HELP = "https://corvolin.app/help";
const DOWNLOAD = "https://corvolin.app/download";

async function openMain(opts: OpenOptions & { replies?: Record<string, Reply> } = {}): Promise<ViewPage> {
  return h.open({
    label: "main",
    viewport: { width: 1120, height: 760 },
    ...opts,
    replies: {
      onboarding_state: { value: { needed: false, signed_in: true } },
      get_auth: { value: { user: USER } },
      get_history: { value: [] },
      meeting_current: { value: null },
      notes_is_docked: { error: "not found" },
      "plugin:updater|check": { value: null },
      ...opts.replies,
    },
  });
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const textOf = (v: ViewPage, sel: string) =>
  v.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
const count = (v: ViewPage, sel: string) => v.page.locator(sel).count();
const part = (v: ViewPage) =>
  v.page.evaluate(() => document.querySelector("[data-part]")?.getAttribute("data-part") ?? null);

test("onboarding or the application, and meeting detection for a signed-in user", async () => {
  const rows: Array<{ reply: Reply; detection: boolean | null; shows: string }> = [
    { reply: { value: { needed: true, signed_in: true } }, detection: true, shows: "onboarding" },
    { reply: { value: { needed: false, signed_in: false } }, detection: false, shows: "shell" },
    { reply: { error: "offline" }, detection: null, shows: "shell" },
  ];
  for (const row of rows) {
    const v = await openMain({ replies: { onboarding_state: row.reply } });
    // A failed answer leads to the application.
    await v.page.waitForSelector(`[data-part="${row.shows}"]`);
    assert.equal(await part(v), row.shows, JSON.stringify(row.reply));
    const detection = (await v.calls("meeting_set_detection")).map((c) => c.args.enabled);
    assert.deepEqual(detection, row.detection === null ? [] : [row.detection]);
    await done(v);
  }

  // While the answer is pending nothing is shown; both events ask again.
  const v = await openMain({ replies: { onboarding_state: { hold: true } } });
  assert.equal(await v.page.locator(".main-window").evaluate((e) => e.children.length), 0);
  await v.release("onboarding_state", { value: { needed: false, signed_in: false } });
  assert.equal(await part(v), "shell");
  await v.reply("onboarding_state", { value: { needed: false, signed_in: true } });
  await v.emit("identity:changed");
  await v.emit("auth:signed-in", { user: USER });
  assert.equal((await v.calls("onboarding_state")).length, 3);
  assert.deepEqual(
    (await v.calls("meeting_set_detection")).map((c) => c.args.enabled),
    [false, true, true],
  );
  await done(v);
});

test("sign-in gate: both tabs, waiting for the browser, failures, then the shell", async () => {
  const v = await openMain({ replies: { get_auth: { value: null }, start_google_signin: { hold: true } } });
  assert.equal(await part(v), "gate");
  assert.deepEqual(await textOf(v, ".gate-tab"), ["Log in", "Sign up"]);
  assert.deepEqual(await textOf(v, ".gate-title, .gate-subtitle, .gate-note"), [
    "Welcome back",
    "Log in to pick up where you left off — your dictionary, snippets and history come with you.",
    "Signing in with a different account switches profiles — your data stays separate.",
  ]);
  const buttons = () =>
    v.page.locator(".gate-button").evaluateAll((els) => els.map((e) => [e.textContent, (e as HTMLButtonElement).disabled]));

  await v.page.click('[data-action="google"]');
  await v.settle();
  assert.deepEqual(await buttons(), [
    ["Waiting for browser…", true],
    ["Continue with email", true],
  ]);
  assert.deepEqual((await v.calls("start_google_signin")).map((c) => c.args), [{ method: "google", mode: "login" }]);
  // The browser reports a failure without a message; the call then returns.
  await v.emit("auth:signin-failed", {});
  assert.deepEqual(await textOf(v, ".gate-error"), ["Sign-in didn’t complete. Please try again."]);
  assert.deepEqual(await buttons(), [
    ["Continue with Google", false],
    ["Continue with email", false],
  ]);
  await v.release("start_google_signin", { value: null });

  await v.page.click('.gate-tab:has-text("Sign up")');
  assert.deepEqual(await textOf(v, ".gate-title, .gate-subtitle, .gate-note"), [
    "Welcome to CorvoLin",
    "Create your account to start dictating. Your dictionary, snippets and history stay private to you.",
  ]);
  await v.page.click('[data-action="email"]');
  await v.settle();
  assert.deepEqual(await buttons(), [
    ["Continue with Google", true],
    ["Waiting for browser…", true],
  ]);
  await v.emit("auth:signin-failed", { message: "The sign-in link expired." });
  assert.deepEqual(await textOf(v, ".gate-error"), ["The sign-in link expired."]);
  await v.release("start_google_signin", { value: null });
  assert.deepEqual((await v.calls("start_google_signin")).at(-1)!.args, { method: "email", mode: "signup" });

  await v.emit("auth:signed-in", { user: USER });
  assert.equal(await part(v), "shell");
  assert.deepEqual(await textOf(v, ".profile-name"), ["Ada Tester"]);
  await done(v);
});

test("a session without a user record shows the shell under the fallback name", async () => {
  const v = await openMain({ replies: { get_auth: { value: { user: null } } } });
  assert.equal(await part(v), "shell");
  assert.deepEqual(await textOf(v, ".profile-name"), ["CorvoLin member"]);
  assert.deepEqual(await textOf(v, ".avatar-letter"), ["C"]);
  await v.page.click(".profile-trigger");
  assert.deepEqual(await textOf(v, ".menu-heading"), ["Not signed in"]);
  await done(v);
});

test("a user who signs out sees the gate again", async () => {
  for (const how of ["auth:expired", "identity:changed"]) {
    const v = await openMain();
    assert.equal(await part(v), "shell");
    await v.reply("get_auth", { value: null });
    await v.emit(how);
    assert.equal(await part(v), "gate", how);
    await done(v);
  }
});

test("shell: navigation in order, the sidebar folded to icons and kept so across a reload, the history", async () => {
  const v = await openMain({ replies: { get_history: { value: [{ id: "1", ts: 1, raw: "a", polished: "A", app: "x", profile: "chat" }] } } });
  assert.deepEqual(await textOf(v, ".nav-label"), ["Home", "Dictionary", "Snippets", "Style Matching", "CorvoNote", "Connectors"]);
  assert.deepEqual(
    await v.page.locator(".nav-item").evaluateAll((els) => els.map((e) => e.getAttribute("title"))),
    ["Home", "Dictionary", "Snippets", "Style Matching", "CorvoNote", "Connectors"],
  );
  assert.deepEqual(await textOf(v, ".nav-item.active"), ["Home"]);
  // Each section's code arrives when it is first shown.
  await v.page.waitForSelector('.content [data-section="home"]');
  assert.deepEqual(await textOf(v, ".content [data-slot]"), []);
  await v.page.click('[data-nav="dictionary"]');
  await v.page.waitForSelector('.content [data-section="dictionary"]');
  assert.deepEqual(await textOf(v, ".nav-item.active"), ["Dictionary"]);

  assert.equal((await v.calls("get_history")).length, 1);
  await v.emit("history:updated");
  assert.equal((await v.calls("get_history")).length, 2);

  assert.equal(await v.page.getAttribute(".sidebar-toggle", "title"), "Hide sidebar");
  await v.page.click(".sidebar-toggle");
  await v.settle();
  assert.equal(await v.page.getAttribute(".sidebar-toggle", "title"), "Show sidebar");
  assert.equal(await count(v, ".nav-label"), 0);
  assert.equal(await count(v, ".nav-item svg"), 6);
  assert.equal(await count(v, ".brand-word"), 0);
  assert.equal(await v.page.evaluate(() => localStorage.getItem("corvolin.sidebar.open")), "closed");
  await v.page.reload();
  await v.page.waitForSelector(".shell");
  assert.equal(await count(v, ".nav-label"), 0);
  assert.equal(await v.page.getAttribute(".sidebar-toggle", "aria-label"), "Show sidebar");
  await done(v);
});

test("views opened from other windows", async () => {
  const rows: Array<[string, string, string | null]> = [
    ["notetaker", "corvonote", null],
    ["notes", "corvonote", null],
    ["connectors", "connectors", null],
    ["languages", "home", "languages"],
    ["history", "home", null],
    ["", "home", null],
  ];
  for (const [where, view, panel] of rows) {
    const v = await openMain();
    await v.emit("pill:open", { where });
    assert.equal(await v.page.getAttribute(".content", "data-active"), view, where);
    if (panel) assert.equal(await v.page.getAttribute(".settings-dialog", "data-panel"), panel);
    else assert.equal(await count(v, '[data-part="settings"]'), 0);
    await done(v);
  }
  const v = await openMain();
  await v.emit("meeting:open-notetaker");
  assert.equal(await v.page.getAttribute(".content", "data-active"), "corvonote");
  await done(v);
});

test("profile menu: place above the trigger, its items, and what closes it", async () => {
  const v = await openMain();
  const box = (sel: string) =>
    v.page.locator(sel).evaluate((e) => {
      const b = e.getBoundingClientRect();
      return { left: b.left, top: b.top, bottom: b.bottom, width: b.width, height: b.height };
    });
  const trigger = await box(".profile-trigger");
  await v.page.click(".profile-trigger");
  await v.settle();
  const menu = await box(".menu");
  assert.equal(menu.left, trigger.left);
  assert.equal(trigger.top - menu.bottom, 8);
  assert.ok(menu.width >= Math.max(240, trigger.width));
  assert.ok(menu.height <= Math.max(160, trigger.top - 16));
  assert.deepEqual(await textOf(v, ".menu > *"), [
    "ada@example.test",
    "Settings",
    "Language",
    "Profile",
    "Get help",
    "",
    "Get apps & extensions",
    "",
    "Log out",
  ]);
  // A smaller window: the menu follows, never lower than 160 px.
  await v.page.setViewportSize({ width: 1120, height: 300 });
  // The resize event arrives on its own time.
  await v.page.waitForFunction(
    () =>
      document.querySelector(".profile-trigger")!.getBoundingClientRect().top -
        document.querySelector(".menu")!.getBoundingClientRect().bottom ===
      8,
  );
  const small = await box(".menu");
  const trigger2 = await box(".profile-trigger");
  assert.equal(trigger2.top - small.bottom, 8);
  assert.ok(small.height <= Math.max(160, trigger2.top - 16) + 0.5);
  await v.page.setViewportSize({ width: 1120, height: 760 });

  await v.page.keyboard.press("Escape");
  await v.settle();
  assert.equal(await count(v, ".menu"), 0, "Escape closes");
  await v.page.click(".profile-trigger");
  await v.page.mouse.click(600, 300);
  await v.settle();
  assert.equal(await count(v, ".menu"), 0, "a press outside closes");

  const items: Array<[string, string, unknown]> = [
    ["Get help", "open_external", { url: HELP }],
    ["Get apps & extensions", "open_external", { url: DOWNLOAD }],
    ["Log out", "sign_out", {}],
  ];
  for (const [label, cmd, args] of items) {
    await v.clearCalls();
    await v.page.click(".profile-trigger");
    await v.page.click(`.menu-item:has-text("${label}")`);
    await v.settle();
    assert.deepEqual((await v.calls(cmd)).map((c) => c.args), [args], label);
    assert.equal(await count(v, ".menu"), 0, `${label} closes`);
  }
  for (const [label, panel] of [
    ["Settings", "general"],
    ["Language", "languages"],
    ["Profile", "profile"],
  ]) {
    await v.page.click(".profile-trigger");
    await v.page.click(`.menu-item:has-text("${label}")`);
    await v.settle();
    assert.equal(await v.page.getAttribute(".settings-dialog", "data-panel"), panel);
    assert.equal(await count(v, ".menu"), 0);
    await v.page.click(".settings-dialog .dialog-close");
    await v.settle();
  }
  await done(v);
});

test("avatar: the picture without a referrer, else the first letter; a user without a name", async () => {
  const v = await openMain({
    replies: { get_auth: { value: { user: { ...USER, name: "", picture: "/page-icon.svg" } } } },
  });
  assert.equal(await v.page.getAttribute(".profile-trigger img", "referrerpolicy"), "no-referrer");
  assert.deepEqual(await textOf(v, ".profile-name"), ["CorvoLin member"]);
  await v.reply("get_auth", { value: { user: { ...USER, picture: "/missing.png" } } });
  await v.emit("identity:changed");
  await v.page.waitForSelector(".avatar-letter");
  assert.deepEqual(await textOf(v, ".avatar-letter"), ["A"]);
  // The missing picture's own load error is expected here.
  assert.deepEqual(v.problems.splice(0), ["console: Failed to load resource: the server responded with a status of 404 (Not Found)"]);
  await done(v);
});

test("docking: asked every 2 s, Restore window undocks; double clicks on the top strip", async () => {
  const v = await openMain();
  assert.equal((await v.calls("notes_is_docked")).length, 1);
  await v.tick(2000);
  await v.tick(2000);
  assert.equal((await v.calls("notes_is_docked")).length, 3);
  assert.equal(await count(v, ".restore-window"), 0, "'not found' is ignored");
  await v.reply("notes_is_docked", { value: true });
  await v.tick(2000);
  assert.deepEqual(await textOf(v, ".restore-window"), ["Restore window"]);
  assert.equal(await v.page.getAttribute(".restore-window", "title"), "Restore the window to its previous size and position");
  await v.reply("notes_is_docked", { value: false });
  await v.page.click(".restore-window");
  await v.settle();
  assert.equal((await v.calls("notes_undock")).length, 1);
  assert.equal(await count(v, ".restore-window"), 0);

  for (const [gap, toggles] of [
    [300, 1],
    [500, 2],
  ] as const) {
    await v.clearCalls();
    await v.page.dblclick(".sidebar-toggle");
    await v.page.dblclick(".top-strip", { position: { x: 600, y: 20 } });
    await v.tick(gap);
    await v.page.dblclick(".top-strip", { position: { x: 600, y: 20 } });
    await v.settle();
    assert.equal((await v.calls("plugin:window|toggle_maximize")).length, toggles, `${gap} ms apart`);
    await v.tick(1000);
  }
  await done(v);
});

test("update notice: chip and dialog per phase, snooze across a reload, progress, restart", async () => {
  const v = await openMain({
    replies: { "plugin:updater|check": { value: OFFER }, "plugin:updater|download_and_install": { hold: true } },
  });
  assert.deepEqual(await textOf(v, ".update-chip-text"), ["Update available"]);
  assert.equal(await v.page.getAttribute(".update-chip", "title"), "CorvoLin 0.2.1 is available");
  await v.page.click(".update-chip");
  await v.settle();
  assert.equal(await v.page.getAttribute(".update-dialog", "aria-label"), "Update CorvoLin");
  assert.deepEqual(await textOf(v, ".dialog-title, .update-version, .update-date, .update-notes p"), [
    "Update available",
    "Version 0.2.1",
    "2026-12-01",
    "Faster start",
    "Fewer typos",
  ]);
  assert.deepEqual(await textOf(v, ".dialog-buttons button"), ["Later", "Update now"]);
  await v.page.click('.dialog-buttons button:has-text("Later")');
  await v.settle();
  assert.equal(await count(v, ".update-chip"), 0, "snoozed");
  await v.page.reload();
  await v.page.waitForSelector(".shell");
  await v.settle();
  assert.equal(await count(v, ".update-chip"), 0, "still snoozed after a reload");
  await v.tick(21_600_000);
  assert.equal((await v.calls("plugin:updater|check")).length, 2, "checked again after six hours");
  assert.equal(await count(v, ".update-chip"), 0);
  await v.reply("plugin:updater|check", { value: { ...OFFER, version: "0.2.2", body: "" } });
  await v.tick(21_600_000);
  assert.deepEqual(await textOf(v, ".update-chip-text"), ["Update available"], "a newer version shows");

  await v.page.click(".update-chip");
  await v.settle();
  assert.deepEqual(await textOf(v, ".update-notes p"), ["Improvements and fixes across dictation, accuracy and the app."]);
  await v.page.click('.dialog-buttons button:has-text("Update now")');
  await v.settle();
  await v.channel("plugin:updater|download_and_install", { event: "Started", data: { contentLength: 1000 } });
  await v.channel("plugin:updater|download_and_install", { event: "Progress", data: { chunkLength: 500 } });
  assert.deepEqual(await textOf(v, ".update-chip-text"), ["Updating… 50%"]);
  assert.deepEqual(await textOf(v, ".dialog-buttons button"), ["Downloading 50%"]);
  assert.equal(await count(v, ".update-dialog .progress"), 1);
  assert.equal(await count(v, ".update-chip .progress"), 1);
  // Neither the close button nor the backdrop closes it now.
  await v.page.click(".dialog-close", { force: true });
  await v.page.mouse.click(20, 20);
  await v.settle();
  assert.equal(await count(v, ".update-dialog"), 1);
  await v.channel("plugin:updater|download_and_install", { event: "Progress", data: { chunkLength: 499 } });
  assert.deepEqual(await textOf(v, ".dialog-buttons button"), ["Downloading 99%"]);
  await v.channel("plugin:updater|download_and_install", { event: "Finished" });
  assert.deepEqual(await textOf(v, ".update-chip-text"), ["Installing…"]);
  assert.deepEqual(await textOf(v, ".dialog-buttons button"), ["Installing…"]);
  await v.release("plugin:updater|download_and_install", { value: null });
  assert.deepEqual(await textOf(v, ".update-chip-text"), ["Restart to finish"]);
  assert.deepEqual(await textOf(v, ".dialog-title, .update-ready"), [
    "Ready to install",
    "CorvoLin will quit and reopen on the new version.",
  ]);
  await v.page.mouse.click(20, 20);
  await v.settle();
  assert.equal(await count(v, ".update-dialog"), 1, "inert when ready");
  await v.page.click('.dialog-buttons button:has-text("Restart now")');
  await v.settle();
  assert.equal((await v.calls("plugin:process|restart")).length, 1);
  await done(v);
});

test("a failed update: 'Update failed' and where to download the build", async () => {
  const lines: string[] = [];
  const v = await openMain({
    replies: { "plugin:updater|check": { value: OFFER }, "plugin:updater|download_and_install": { error: "signature mismatch" } },
  });
  v.page.on("console", (m) => lines.push(m.text()));
  await v.page.click(".update-chip");
  await v.page.click('.dialog-buttons button:has-text("Update now")');
  await v.settle();
  assert.deepEqual(await textOf(v, ".update-chip-text"), ["Update failed"]);
  assert.deepEqual(await textOf(v, ".update-error"), [
    `The update couldn't be installed. You can download the latest build from ${DOWNLOAD}.`,
  ]);
  assert.deepEqual(lines, ["[update] install failed: signature mismatch"]);
  await v.page.click('.dialog-buttons button:has-text("Close")');
  await v.settle();
  assert.equal(await count(v, ".update-dialog"), 0);
  await done(v);
});

test("meeting banner: the titles, a dismissal per application until the meeting ends", async () => {
  const v = await openMain({ replies: { meeting_current: { value: { bundle_id: "us.zoom.xos", app_name: "zoom.us" } } } });
  assert.deepEqual(await textOf(v, ".meeting-title"), ["Zoom meeting detected"]);
  const rows: Array<[string, string, string]> = [
    ["us.zoom.xos", "zoom.us", "Zoom meeting detected"],
    ["com.microsoft.teams2", "Teams", "Teams meeting detected"],
    ["com.webex.meetingmanager", "Webex", "Webex meeting detected"],
    ["com.tinyspeck.slackmacgap", "Slack", "Slack huddle detected"],
    ["com.google.chrome.app.meet.google", "Meet", "Google Meet detected"],
    ["com.apple.Safari", "Safari", "Meeting detected"],
    ["org.jitsi.desktop", "Jitsi", "Jitsi meeting detected"],
  ];
  for (const [bundle_id, app_name, title] of rows) {
    await v.emit("meeting:detected", { bundle_id, app_name });
    assert.deepEqual(await textOf(v, ".meeting-title"), [title]);
  }
  await v.emit("meeting:detected", { bundle_id: "us.zoom.xos", app_name: "zoom.us" });
  await v.page.click(".banner-dismiss");
  await v.settle();
  assert.equal(await count(v, ".meeting-banner"), 0);
  await v.emit("meeting:detected", { bundle_id: "us.zoom.xos", app_name: "zoom.us" });
  assert.equal(await count(v, ".meeting-banner"), 0, "dismissed for this meeting");
  await v.emit("meeting:detected", { bundle_id: "com.microsoft.teams2", app_name: "Teams" });
  assert.deepEqual(await textOf(v, ".meeting-title"), ["Teams meeting detected"], "another application shows");
  await v.emit("meeting:ended");
  assert.equal(await count(v, ".meeting-banner"), 0);
  await v.emit("meeting:detected", { bundle_id: "us.zoom.xos", app_name: "zoom.us" });
  assert.deepEqual(await textOf(v, ".meeting-title"), ["Zoom meeting detected"], "shown again after the meeting ended");
  await v.page.click(".banner-start");
  await v.settle();
  assert.equal(await count(v, ".meeting-banner"), 0);
  assert.equal(await v.page.getAttribute(".content", "data-active"), "corvonote");
  await done(v);
});

test("outside text is text: a hostile user name, e-mail, release note and application name", async () => {
  const evil = `<img src=x onerror="window.__pwned=1">`;
  const v = await openMain({
    replies: {
      get_auth: { value: { user: { ...USER, name: evil, email: evil } } },
      "plugin:updater|check": { value: { ...OFFER, body: `${evil}\nsecond` } },
      meeting_current: { value: { bundle_id: "org.example", app_name: evil } },
    },
  });
  await v.page.click(".profile-trigger");
  await v.settle();
  assert.deepEqual(await textOf(v, ".profile-name"), [evil]);
  assert.deepEqual(await textOf(v, ".menu-heading"), [evil]);
  assert.deepEqual(await textOf(v, ".avatar-letter"), ["<"]);
  await v.page.keyboard.press("Escape");
  await v.page.click(".update-chip");
  await v.settle();
  assert.deepEqual(await textOf(v, ".update-notes p"), [evil, "second"]);
  assert.deepEqual(await textOf(v, ".meeting-title"), [`${evil} meeting detected`]);
  await v.tick(1000);
  assert.equal(await count(v, "img"), 0, "no element made from the text");
  assert.equal(await v.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
  await done(v);
});
