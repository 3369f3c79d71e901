// Onboarding in a real browser engine at the main window's size, with a fake
// program behind the bridge, a paused clock, and media playback stubbed: the
// first play is refused as a web view refuses playback before any gesture.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type OpenOptions, type Reply, type ViewPage } from "./page-harness.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const USER = { id: "u1", name: "Ada Tester", email: "ada@example.test", picture: "" };
const LANGS = [["en", "English"], ["de", "German"], ["<b>x</b>", "<i>Klingon</i>"]];

const MEDIA_STUB = `(() => {
  window.__media = [];
  let refused = false;
  HTMLMediaElement.prototype.play = function () {
    if (!window.__media.includes(this)) window.__media.push(this);
    this.__plays = (this.__plays || 0) + 1;
    this.__paused = false;
    if (!refused) {
      refused = true;
      return Promise.reject(new DOMException("play() needs a gesture", "NotAllowedError"));
    }
    return Promise.resolve();
  };
  HTMLMediaElement.prototype.pause = function () { this.__paused = true; };
})();`;

async function openOnboarding(opts: OpenOptions & { replies?: Record<string, Reply> } = {}): Promise<ViewPage> {
  const v = await h.open({
    label: "main",
    viewport: { width: 1120, height: 760 },
    initScript: MEDIA_STUB,
    ...opts,
    replies: {
      onboarding_state: { value: { needed: true, signed_in: false } },
      get_auth: { value: null },
      get_languages: { value: LANGS },
      get_history: { value: [] },
      get_settings: { value: {} },
      meeting_current: { value: null },
      notes_is_docked: { error: "not found" },
      "plugin:updater|check": { value: null },
      permission_status: { value: { microphone: "undetermined", accessibility: false, system_audio: false, all_granted: false } },
      ...opts.replies,
    },
  });
  await v.page.waitForSelector('[data-part="onboarding"]');
  await v.settle();
  return v;
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const textOf = (v: ViewPage, sel: string) => v.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
const step = (v: ViewPage) => v.page.getAttribute('[data-part="onboarding"]', "data-step");
const rail = (v: ViewPage) =>
  v.page.evaluate(() => ({
    fill: document.querySelector(".rail")?.getAttribute("data-fill"),
    marks: [...document.querySelectorAll(".rail-mark")].map((e) => e.textContent),
    active: document.querySelector(".rail-step.active")?.getAttribute("data-rail"),
  }));
const media = (v: ViewPage) =>
  v.page.evaluate(() =>
    (window as unknown as { __media: Array<HTMLMediaElement & { __plays: number; __paused: boolean }> }).__media.map((m) => ({
      src: new URL(m.currentSrc || m.src || "x:", location.href).pathname,
      volume: Math.round(m.volume * 1000) / 1000,
      plays: m.__plays,
      paused: m.__paused,
      loop: m.loop,
    })),
  );

test("sign-in step: tabs, waiting, the failure text, then signed in with the rail's first tick", async () => {
  const v = await openOnboarding({ replies: { start_google_signin: { value: null } } });
  assert.deepEqual(await textOf(v, ".rail-label"), ["Account", "Permissions", "About you", "Language"]);
  assert.deepEqual(await rail(v), { fill: "0", marks: ["1", "2", "3", "4"], active: "signin" });
  assert.deepEqual(await textOf(v, ".ob-title, .ob-subtitle"), [
    "Welcome to CorvoLin",
    "Speak anywhere on your Mac. CorvoLin transcribes and polishes your words for whatever app you're in, then pastes them in.",
  ]);
  assert.deepEqual(await textOf(v, ".ob-tab"), ["Sign up", "Log in"]);
  assert.deepEqual(await textOf(v, ".ob-note"), ["New here? Creating an account takes a moment in your browser."]);
  assert.equal(await v.page.getAttribute('[data-action="next"]', "title"), "Sign in to continue");
  assert.equal(await v.page.isDisabled('[data-action="next"]'), true);

  await v.page.click(".ob-tab >> text=Log in");
  assert.deepEqual(await textOf(v, ".ob-note"), ["Already have an account? Log in and we'll bring you right back."]);
  await v.page.click('[data-action="google"]');
  await v.settle();
  assert.deepEqual((await v.calls("start_google_signin")).map((c) => c.args), [{ method: "google", mode: "login" }]);
  assert.deepEqual(await textOf(v, ".ob-waiting"), ["Finish signing in in your browser — this screen updates itself."]);
  assert.equal(await v.page.isDisabled('[data-action="email"]'), true);
  await v.emit("auth:signin-failed", {});
  assert.deepEqual(await textOf(v, ".ob-error"), ["Sign-in didn't complete. Please try again."]);
  assert.deepEqual(await textOf(v, ".ob-waiting"), []);

  await v.emit("auth:signed-in", { user: { ...USER, email: "<b>ada</b>@example.test" } });
  assert.deepEqual(await textOf(v, ".signed-in"), ["✓Signed in as <b>ada</b>@example.test"]);
  assert.deepEqual(await rail(v), { fill: "25", marks: ["✓", "2", "3", "4"], active: "signin" });
  assert.equal(await v.page.isDisabled('[data-action="next"]'), false);
  // The frame asks again after a sign-in; while onboarding is still needed the step stays.
  assert.equal((await v.calls("onboarding_state")).length, 2);
  assert.equal(await step(v), "signin");
  await v.page.click('[data-action="next"]');
  await v.settle();
  assert.equal(await step(v), "permissions");
  await done(v);

  const back = await openOnboarding({ replies: { get_auth: { value: { user: USER } } } });
  assert.deepEqual(await textOf(back, ".signed-in"), ["✓Signed in as ada@example.test"]);
  assert.equal((await rail(back)).marks[0], "✓");
  await done(back);
});

test("permissions: polled every 1,200 ms, accessibility turns Allowed without a press, skipping still finishes", async () => {
  const v = await openOnboarding({ replies: { get_auth: { value: { user: USER } }, request_accessibility: { value: false } } });
  await v.page.click('[data-action="next"]');
  await v.settle();
  assert.equal(await step(v), "permissions");
  assert.equal((await v.calls("permission_status")).length, 1);
  assert.deepEqual(await textOf(v, ".ob-title"), ["Two quick permissions"]);
  assert.deepEqual(await textOf(v, '[data-permission] button'), ["Allow", "Open Settings"]);
  assert.deepEqual(await textOf(v, '[data-action="next"]'), ["Skip for now"]);

  await v.page.click('[data-action="accessibility"]');
  await v.settle();
  assert.deepEqual(await textOf(v, '[data-action="accessibility"]'), ["Waiting…"]);
  assert.deepEqual(await textOf(v, '[data-permission="accessibility"] .perm-text'), ["Toggle CorvoLin on in the window that opened — this updates automatically."]);
  await v.reply("permission_status", { value: { microphone: "denied", accessibility: true } });
  await v.tick(1200);
  assert.equal((await v.calls("permission_status")).length, 2);
  assert.deepEqual(await textOf(v, ".perm-allowed"), ["✓ Allowed"]);
  assert.deepEqual(await textOf(v, '[data-permission="microphone"] .perm-text'), [
    "Blocked earlier. Switch CorvoLin on under Privacy & Security → Microphone — this updates automatically.",
  ]);
  assert.deepEqual(await textOf(v, '[data-permission] button'), ["Open Settings"]);

  await v.page.click('[data-action="next"]'); // Skip for now
  await v.settle();
  assert.deepEqual(await rail(v), { fill: "25", marks: ["✓", "2", "3", "4"], active: "about" });
  await v.tick(5000);
  assert.equal((await v.calls("permission_status")).length, 2, "no asking off the step");
  await done(v);

  const all = await openOnboarding({ replies: { get_auth: { value: { user: USER } }, permission_status: { value: { microphone: "granted", accessibility: true } } } });
  await all.page.click('[data-action="next"]');
  await all.settle();
  assert.deepEqual(await textOf(all, ".ob-title, .ob-subtitle"), ["Permissions are all set", "You've already granted everything CorvoLin needs — nothing to do here."]);
  assert.deepEqual(await textOf(all, '[data-action="next"]'), ["Next"]);
  assert.equal((await rail(all)).fill, "50");
  await done(all);
});

test("about and language: chips in the order chosen, the language codes and the Use labels, done once", async () => {
  const rows: Array<{ pick: (v: ViewPage) => Promise<void>; label: string; codes: string[] }> = [
    { pick: (v) => v.page.click('[data-language="auto"]'), label: "Use Auto-detect", codes: [] },
    { pick: async () => {}, label: "Use English", codes: ["en"] },
    { pick: (v) => v.page.selectOption(".lang-select", "de").then(() => {}), label: "Use German", codes: ["de"] },
  ];
  for (const [i, row] of rows.entries()) {
    const v = await openOnboarding({ replies: { get_auth: { value: { user: USER } }, complete_onboarding: { error: "disk full" } } });
    await v.page.click('[data-action="next"]');
    await v.page.click('[data-action="next"]');
    await v.settle();
    if (i === 0) {
      assert.deepEqual(await textOf(v, ".chip-group legend"), ["What you'll dictate", "Why CorvoLin", "Where you work"]);
      assert.equal(await v.page.locator(".chip").count(), 28);
      assert.deepEqual(await textOf(v, ".chosen-count"), ["Optional"]);
    }
    for (const chip of ["Journaling", "Code & AI prompts", "Student", "Journaling", "Type faster"]) {
      await v.page.click(`[data-chip="${chip}"]`);
    }
    await v.settle();
    assert.deepEqual(await textOf(v, ".chosen-count"), ["3 selected"]);
    // Shown in the page's order; sent in the order chosen.
    assert.deepEqual(await textOf(v, ".chip.on"), ["✓ Code & AI prompts", "✓ Type faster", "✓ Student"]);
    await v.page.click('[data-action="next"]');
    await v.settle();
    assert.deepEqual((await v.calls("set_interests")).map((c) => c.args), [{ items: ["Code & AI prompts", "Student", "Type faster"] }]);

    assert.equal(await step(v), "language");
    if (i === 0) {
      assert.deepEqual(await textOf(v, ".lang-select option"), ["Browse all languages…", "English", "German", "<i>Klingon</i>"]);
      assert.equal(await v.page.locator(".lang-select i").count(), 0);
    }
    await row.pick(v);
    await v.settle();
    assert.deepEqual(await textOf(v, '[data-action="next"]'), [row.label]);
    await v.page.click('[data-action="next"]');
    await v.settle();
    assert.deepEqual((await v.calls("set_input_languages")).map((c) => c.args), [{ codes: row.codes }]);
    assert.equal(await step(v), "done");
    assert.deepEqual(await textOf(v, ".ob-title"), ["You're all set"]);
    await v.page.dblclick('[data-action="finish"]');
    await v.page.waitForSelector('[data-part="shell"]');
    assert.equal((await v.calls("complete_onboarding")).length, 1);
    await done(v);
  }
});

test("music: fade-in steps, a refused play retried on the first key press, stop fade, closing track, stored off", async () => {
  const v = await openOnboarding();
  let m = await media(v);
  assert.equal(m.length, 1);
  assert.deepEqual([m[0]!.src, m[0]!.loop, m[0]!.volume, m[0]!.plays], ["/audio/the-softest-hour.mp3", true, 0, 1]);
  await v.tick(50);
  assert.equal((await media(v))[0]!.volume, Math.round((0.3 / 52) * 1000) / 1000);
  await v.tick(2550);
  assert.equal((await media(v))[0]!.volume, 0.3);
  await v.page.keyboard.press("Shift");
  await v.settle();
  assert.equal((await media(v))[0]!.plays, 2);
  await v.page.keyboard.press("Shift");
  assert.equal((await media(v))[0]!.plays, 2, "retried once");

  // Turning music off fades the loop out over 1,100 ms and stores "off".
  assert.equal(await v.page.getAttribute(".music-toggle", "title"), "Turn off background music");
  await v.page.click(".music-toggle");
  await v.settle();
  assert.equal(await v.page.evaluate(() => localStorage.getItem("corvolin.onboarding.music")), "off");
  assert.equal(await v.page.getAttribute(".music-toggle", "title"), "Turn on background music");
  await v.tick(550);
  assert.equal((await media(v))[0]!.volume, 0.15);
  await v.tick(550);
  m = await media(v);
  assert.deepEqual([m[0]!.volume, m[0]!.paused], [0, true]);

  // On again, then to the end: the closing track at 0.42, fading after 4,100 ms over 900 ms.
  await v.page.click(".music-toggle");
  await v.emit("auth:signed-in", { user: USER });
  for (let i = 0; i < 4; i++) {
    await v.page.click('[data-action="next"]');
    await v.settle();
  }
  assert.equal(await step(v), "done");
  m = await media(v);
  const closing = m.find((x) => x.src === "/audio/slow-bloom.mp3")!;
  assert.deepEqual([closing.volume, closing.loop, closing.plays], [0.42, false, 1]);
  await v.tick(4100);
  assert.equal((await media(v)).at(-1)!.volume, 0.42);
  await v.tick(450);
  assert.equal((await media(v)).at(-1)!.volume, 0.21);
  await v.tick(450);
  assert.deepEqual([(await media(v)).at(-1)!.volume, (await media(v)).at(-1)!.paused], [0, true]);
  await done(v);

  // Stored "off": nothing plays, not even at the end.
  const off = await openOnboarding({ storage: { "corvolin.onboarding.music": "off" }, replies: { get_auth: { value: { user: USER } } } });
  for (let i = 0; i < 4; i++) {
    await off.page.click('[data-action="next"]');
    await off.settle();
  }
  assert.equal(await step(off), "done");
  await off.tick(6000);
  assert.deepEqual(await media(off), []);
  await done(off);
});
