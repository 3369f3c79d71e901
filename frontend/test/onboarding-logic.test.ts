// Onboarding without a page, under a hand clock: the fades, the music, the
// rail, the permission poll and the calls each step makes.

import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { ManualClock } from "../src/clock.ts";
import { usePrefStorage } from "../src/prefs.ts";
import { fade, Music, type Track } from "../src/views/main/onboarding/fade.ts";
import { OnboardingController } from "../src/views/main/onboarding/model.ts";
import { MemoryStorage } from "./memory-storage.ts";
import { flush } from "./fake-bridge.ts";

class FakeTrack implements Track {
  volume = 1;
  loop = false;
  preload = "";
  plays = 0;
  paused = false;
  released = false;
  refuse = 0;
  constructor(readonly src: string) {}
  play(): Promise<void> {
    this.plays++;
    this.paused = false;
    if (this.refuse > 0) {
      this.refuse--;
      return Promise.reject(new DOMException("not allowed", "NotAllowedError"));
    }
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  release(): void {
    this.released = true;
  }
}

function musicRig(refuseFirst = 0) {
  const clock = new ManualClock(0);
  const tracks: FakeTrack[] = [];
  const gestures: Array<() => void> = [];
  const music = new Music({
    clock,
    createTrack: (src) => {
      const t = new FakeTrack(src);
      t.refuse = refuseFirst;
      tracks.push(t);
      return t;
    },
    onFirstGesture: (fn) => {
      gestures.push(fn);
      return () => gestures.splice(gestures.indexOf(fn), 1);
    },
  });
  return { clock, tracks, gestures, music };
}

const r3 = (n: number) => Math.round(n * 1000) / 1000;

beforeEach(() => usePrefStorage(new MemoryStorage()));

test("a fade moves in 50 ms steps, clamps, lands exactly and then runs what follows", () => {
  const rows: Array<{ from: number; to: number; ms: number; seen: number[] }> = [
    { from: 0, to: 0.3, ms: 200, seen: [0.075, 0.15, 0.225, 0.3] },
    { from: 0.42, to: 0, ms: 100, seen: [0.21, 0] },
    { from: 0.5, to: 1, ms: 20, seen: [1] }, // at least one step
    { from: 0.2, to: 0.5, ms: 130, seen: [0.3, 0.4, 0.5] }, // 2.6 steps round to 3
  ];
  for (const row of rows) {
    const clock = new ManualClock(0);
    const el = { volume: row.from };
    let after = 0;
    fade(clock, el, row.to, row.ms, () => after++);
    const seen: number[] = [];
    for (let i = 0; i < row.seen.length; i++) {
      clock.advance(49);
      assert.equal(seen.length, i);
      clock.advance(1);
      seen.push(r3(el.volume));
    }
    assert.deepEqual(seen, row.seen, JSON.stringify(row));
    assert.equal(after, 1);
    assert.equal(clock.pending(), 0);
  }
  const clock = new ManualClock(0);
  const el = { volume: 0 };
  const f = fade(clock, el, 1, 1000);
  clock.advance(100);
  f.cancel();
  clock.advance(1000);
  assert.equal(r3(el.volume), 0.1);
});

test("music: the loop fades in to 0.3 over 2,600 ms, stops over 1,100 ms, the closing track fades after 4,100 ms", async () => {
  const { clock, tracks, music } = musicRig();
  music.startLoop();
  const loop = tracks[0]!;
  assert.deepEqual([loop.src, loop.loop, loop.preload, loop.volume, loop.plays], ["/audio/the-softest-hour.mp3", true, "auto", 0, 1]);
  clock.advance(50);
  assert.equal(r3(loop.volume), r3(0.3 / 52));
  clock.advance(2550);
  assert.equal(loop.volume, 0.3);

  music.playClosing();
  clock.advance(550);
  assert.equal(r3(loop.volume), r3(0.3 - (0.3 / 22) * 11));
  clock.advance(550);
  assert.deepEqual([loop.volume, loop.paused, loop.released], [0, true, true]);

  const closing = tracks[1]!;
  assert.deepEqual([closing.src, closing.volume, closing.plays, closing.loop], ["/audio/slow-bloom.mp3", 0.42, 1, false]);
  clock.advance(4100 - 1100);
  assert.equal(closing.volume, 0.42);
  clock.advance(50);
  assert.equal(r3(closing.volume), r3(0.42 - 0.42 / 18));
  clock.advance(850);
  assert.deepEqual([closing.volume, closing.paused, closing.released], [0, true, true]);
  assert.equal(clock.pending(), 0);

  // Stopping ends the closing track at once; a new start brings a fading loop back.
  const rig = musicRig();
  rig.music.playClosing();
  rig.music.stopLoop();
  assert.deepEqual([rig.tracks[0]!.paused, rig.tracks[0]!.released], [true, true]);
  rig.music.startLoop();
  rig.clock.advance(2600);
  rig.music.stopLoop();
  rig.clock.advance(500);
  rig.music.startLoop();
  rig.clock.advance(5000);
  assert.deepEqual([rig.tracks.length, rig.tracks[1]!.volume, rig.tracks[1]!.released], [2, 0.3, false]);
  await flush();
});

test("music refused by the web view is tried again on the first press, once", async () => {
  const { tracks, gestures, music } = musicRig(1);
  music.startLoop();
  await flush();
  assert.equal(tracks[0]!.plays, 1);
  assert.equal(gestures.length, 1);
  gestures[0]!();
  assert.equal(tracks[0]!.plays, 2);
  // Stopping before any press stops the waiting too.
  const rig = musicRig(1);
  rig.music.startLoop();
  await flush();
  rig.music.stopAll();
  assert.equal(rig.gestures.length, 0);
});

function rig(replies: Record<string, unknown> = {}) {
  const clock = new ManualClock(0);
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const tracks: FakeTrack[] = [];
  let done = 0;
  const answers: Record<string, unknown> = {
    get_auth: null,
    get_languages: [["en", "English"], ["de", "German"], ["fr", "French"]],
    permission_status: { microphone: "undetermined", accessibility: false },
    ...replies,
  };
  const ob = new OnboardingController({
    clock,
    call: ((name: string, args?: unknown) => {
      calls.push([name, args ?? {}]);
      const a = answers[name];
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(typeof a === "function" ? (a as () => unknown)() : a ?? null);
    }) as never,
    on: ((name: string, fn: (p: unknown) => void) => {
      handlers.set(name, fn);
      return Promise.resolve();
    }) as never,
    music: {
      clock,
      createTrack: (src) => {
        const t = new FakeTrack(src);
        tracks.push(t);
        return t;
      },
      onFirstGesture: () => () => {},
    },
    onDone: () => done++,
  });
  return { clock, calls, handlers, tracks, answers, ob, done: () => done, named: (n: string) => calls.filter((c) => c[0] === n).map((c) => c[1]) };
}

test("the rail, permissions polled every 1,200 ms while shown, skipping, interests, language and finishing", async () => {
  const r = rig({ permission_status: () => r.answers.status });
  r.answers.status = { microphone: "granted", accessibility: false };
  r.ob.start();
  await flush();
  assert.equal(r.ob.railFill(), 0);
  assert.equal(r.ob.state.tab, "signup");
  r.handlers.get("auth:signed-in")!({ user: { id: "u", name: "A", email: "a@example.test", picture: "" } });
  assert.equal(r.ob.railFill(), 25);

  r.ob.next();
  await flush();
  assert.equal(r.named("permission_status").length, 1);
  assert.deepEqual([r.ob.state.mic, r.ob.state.access], ["granted", "idle"]);
  await r.ob.requestAccessibility();
  assert.equal(r.ob.state.access, "pending");
  r.answers.status = { microphone: "granted", accessibility: true };
  r.clock.advance(1200);
  await flush();
  assert.deepEqual([r.ob.state.access, r.ob.railFill()], ["granted", 50]);
  r.ob.back();
  r.clock.advance(5000);
  await flush();
  assert.equal(r.named("permission_status").length, 2, "no asking off the step");

  const skip = rig();
  skip.ob.start();
  skip.handlers.get("auth:signed-in")!({ user: null });
  skip.ob.next();
  await flush();
  skip.ob.next(); // "Skip for now"
  for (const chip of ["Notes", "Email", "Solo", "Email", "Student"]) skip.ob.toggleInterest(chip);
  await skip.ob.saveInterests();
  assert.deepEqual(skip.named("set_interests"), [{ items: ["Notes", "Solo", "Student"] }]);
  assert.equal(skip.ob.railDone("permissions"), false);
  assert.equal(skip.ob.railFill(), 50);
  for (const [code, label, codes] of [["auto", "Use Auto-detect", []], ["en", "Use English", ["en"]], ["de", "Use German", ["de"]], ["xx", "Use this language", ["xx"]]] as const) {
    skip.ob.chooseLanguage(code);
    assert.equal(skip.ob.languageButton(), label);
    void codes;
  }
  skip.ob.chooseLanguage("de");
  await skip.ob.saveLanguage();
  assert.deepEqual(skip.named("set_input_languages"), [{ codes: ["de"] }]);
  assert.equal(skip.ob.state.step, "done");
  assert.equal(skip.ob.railFill(), 75);
  skip.ob.next();
  assert.equal(skip.ob.state.step, "done");
  await Promise.all([skip.ob.finish(), skip.ob.finish()]);
  assert.equal(skip.named("complete_onboarding").length, 1);
  assert.equal(skip.done(), 1);
});

test("failures hold nobody back: sign-in, microphone, interests, language and completion", async () => {
  const fail = new Error("offline");
  const r = rig({
    start_google_signin: fail,
    request_microphone: fail,
    set_interests: fail,
    set_input_languages: fail,
    complete_onboarding: fail,
    get_auth: { user: { id: "u", name: "A", email: "", picture: "" } },
  });
  r.ob.start();
  await flush();
  assert.equal(r.ob.state.signedIn, true);
  r.ob.setTab("login");
  await r.ob.signIn("email");
  assert.deepEqual(r.named("start_google_signin"), [{ method: "email", mode: "login" }]);
  assert.deepEqual([r.ob.state.waiting, r.ob.state.error], [false, ""]);
  r.handlers.get("auth:signin-failed")!({ message: "" });
  assert.equal(r.ob.state.error, "Sign-in didn't complete. Please try again.");
  r.handlers.get("auth:signin-failed")!({ message: "Account locked" });
  assert.equal(r.ob.state.error, "Account locked");
  r.ob.next();
  await r.ob.requestMicrophone();
  assert.equal(r.ob.state.mic, "denied");
  r.ob.next();
  await r.ob.saveInterests();
  assert.equal(r.ob.state.step, "language");
  await r.ob.saveLanguage();
  assert.equal(r.ob.state.step, "done");
  await r.ob.finish();
  assert.equal(r.done(), 1);
  r.ob.stop();
});

test("music follows the stored choice: off plays nothing even at the end; turning it on starts the loop", async () => {
  const off = new MemoryStorage();
  off.setItem("corvolin.onboarding.music", "off");
  usePrefStorage(off);
  const r = rig();
  r.ob.start();
  for (let i = 0; i < 4; i++) r.ob.next();
  assert.equal(r.ob.state.step, "done");
  assert.equal(r.tracks.length, 0);
  r.ob.back();
  r.ob.toggleMusic();
  assert.equal(off.getItem("corvolin.onboarding.music"), "on");
  assert.equal(r.tracks.length, 1);
  r.clock.advance(2600);
  assert.equal(r.tracks[0]!.volume, 0.3);
  r.ob.next();
  assert.deepEqual(r.tracks.map((t) => t.src), ["/audio/the-softest-hour.mp3", "/audio/slow-bloom.mp3"]);
  r.ob.toggleMusic();
  assert.equal(off.getItem("corvolin.onboarding.music"), "off");
  assert.equal(r.tracks[1]!.released, true);
  r.ob.stop();
});
