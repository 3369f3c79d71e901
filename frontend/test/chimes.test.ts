import { test } from "node:test";
import assert from "node:assert/strict";
import { makeChimes, type AudioContextLike, type ParamLike } from "../src/chimes.ts";

type Event = [op: string, value: number, time: number];

class FakeParam implements ParamLike {
  events: Event[] = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.events.push(["linear", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(["exp", v, t]);
  }
}

class FakeContext implements AudioContextLike {
  state: string;
  currentTime: number;
  destination = { name: "speakers" };
  notes: Array<{ type: string; frequency: FakeParam; gain: FakeParam; start?: number; stop?: number; wired: string[] }> = [];
  resumes = 0;
  constructor(state: string, currentTime = 10, private resumeTo: string | Error = "running") {
    this.state = state;
    this.currentTime = currentTime;
  }
  async resume() {
    this.resumes++;
    if (this.resumeTo instanceof Error) throw this.resumeTo;
    this.state = this.resumeTo;
  }
  createOscillator() {
    const note = { type: "", frequency: new FakeParam(), gain: new FakeParam(), wired: [] as string[] } as FakeContext["notes"][number];
    this.notes.push(note);
    const osc = {
      get type() {
        return note.type;
      },
      set type(v: string) {
        note.type = v;
      },
      frequency: note.frequency,
      connect: (n: unknown) => {
        note.wired.push(n === gainFor(note) ? "osc->gain" : "osc->?");
      },
      start: (t: number) => {
        note.start = t;
      },
      stop: (t: number) => {
        note.stop = t;
      },
    };
    return osc;
  }
  createGain() {
    const note = this.notes.at(-1)!;
    const g = {
      gain: note.gain,
      connect: (n: unknown) => {
        note.wired.push(n === this.destination ? "gain->out" : "gain->?");
      },
    };
    gains.set(note, g);
    return g;
  }
}
const gains = new WeakMap<object, unknown>();
const gainFor = (note: object) => gains.get(note);

const near = (a: number, b: number) => Math.abs(a - b) < 1e-9;

function assertNote(
  note: FakeContext["notes"][number],
  freq: number,
  start: number,
) {
  assert.equal(note.type, "sine");
  assert.deepEqual(note.frequency.events.map((e) => e[1]), [freq]);
  const expected: Event[] = [
    ["set", 0.0001, start],
    ["linear", 0.2, start + 0.015],
    ["exp", 0.0001, start + 0.09],
  ];
  assert.equal(note.gain.events.length, 3);
  note.gain.events.forEach((e, i) => {
    assert.equal(e[0], expected[i]![0]);
    assert.equal(e[1], expected[i]![1]);
    assert.ok(near(e[2], expected[i]![2]), `gain event ${i} at ${e[2]}, want ${expected[i]![2]}`);
  });
  assert.ok(near(note.start!, start), `start ${note.start} want ${start}`);
  assert.ok(near(note.stop!, start + 0.1), `stop ${note.stop} want ${start + 0.1}`);
  assert.deepEqual(note.wired.sort(), ["gain->out", "osc->gain"]);
}

test("start and stop chimes schedule their two notes with the envelope", async () => {
  for (const [which, freqs] of [
    ["playStart", [523.25, 659.25]],
    ["playStop", [587.33, 440]],
  ] as const) {
    const ctx = new FakeContext("running", 10);
    const chimes = makeChimes(() => ctx);
    assert.equal(await chimes[which](), true);
    assert.equal(ctx.notes.length, 2, which);
    assertNote(ctx.notes[0]!, freqs[0], 10.005);
    assertNote(ctx.notes[1]!, freqs[1], 10.12);
  }
});

test("one context is kept, a closed one is replaced", async () => {
  const made: FakeContext[] = [];
  const chimes = makeChimes(() => {
    const c = new FakeContext("running", made.length);
    made.push(c);
    return c;
  });
  await chimes.playStart();
  await chimes.playStop();
  assert.equal(made.length, 1);
  assert.equal(made[0]!.notes.length, 4);

  made[0]!.state = "closed";
  assert.equal(await chimes.playStart(), true);
  assert.equal(made.length, 2);
  assert.equal(made[1]!.notes.length, 2);
  assert.equal(made[0]!.notes.length, 4);
});

test("a suspended context is resumed first and the notes start from its time afterwards", async () => {
  const ctx = new FakeContext("suspended", 3);
  const chimes = makeChimes(() => ctx);
  const origResume = ctx.resume.bind(ctx);
  ctx.resume = async () => {
    await origResume();
    ctx.currentTime = 4; // time moves on once it runs
  };
  assert.equal(await chimes.playStop(), true);
  assert.equal(ctx.resumes, 1);
  assertNote(ctx.notes[0]!, 587.33, 4.005);
});

test("nothing plays, without error, when the context can't run", async () => {
  const cases: Array<[string, () => AudioContextLike | null]> = [
    ["resume rejects (no user gesture yet)", () => new FakeContext("suspended", 0, new Error("NotAllowedError"))],
    ["still suspended after resume", () => new FakeContext("suspended", 0, "suspended")],
    ["closed right away", () => new FakeContext("closed", 0)],
    ["no web audio", () => null],
    [
      "constructor throws",
      () => {
        throw new Error("no audio device");
      },
    ],
  ];
  for (const [what, create] of cases) {
    let made: AudioContextLike | null = null;
    const chimes = makeChimes(() => (made = create()));
    assert.equal(await chimes.playStart(), false, what);
    if (made) assert.equal((made as FakeContext).notes.length, 0, what);
  }
});

test("a resume that doesn't settle in time plays nothing, then or later", async () => {
  // Without a sound output the context may stay suspended with its resume
  // pending for ever; if it settles after all, the dropped chime stays dropped.
  let settle!: () => void;
  const ctx = new FakeContext("suspended", 0);
  ctx.resume = () =>
    new Promise<void>((resolve) => {
      settle = () => {
        ctx.state = "running";
        resolve();
      };
    });
  const waits: number[] = [];
  const chimes = makeChimes(
    () => ctx,
    async (ms) => {
      waits.push(ms);
    },
  );
  assert.equal(await chimes.playStart(), false);
  assert.deepEqual(waits, [250]);
  settle();
  await Promise.resolve();
  await Promise.resolve();
  assert.equal(ctx.notes.length, 0);
  // The next chime finds the context running and plays.
  assert.equal(await chimes.playStop(), true);
  assert.equal(ctx.notes.length, 2);
});
