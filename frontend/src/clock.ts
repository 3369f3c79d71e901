// Time as the views see it: the current time and one-shot timers and frames.
// Views take a Clock so that tests can run their timers by hand; the page
// itself uses the browser's own functions, looked up at every call so that a
// test harness that replaces them is heard.

export type TimerHandle = unknown;

export interface Clock {
  /** Milliseconds on a steady scale; only differences matter. */
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  /** Runs `fn` before the next paint (or soon, where nothing paints). */
  requestFrame(fn: () => void): TimerHandle;
  cancelFrame(handle: TimerHandle): void;
}

type Globals = {
  performance?: { now(): number };
  requestAnimationFrame?: (fn: (t: number) => void) => number;
  cancelAnimationFrame?: (h: number) => void;
};

const g = globalThis as unknown as Globals;

export const systemClock: Clock = {
  now: () => (g.performance ? g.performance.now() : Date.now()),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof globalThis.setTimeout>),
  requestFrame: (fn) =>
    typeof g.requestAnimationFrame === "function"
      ? { raf: g.requestAnimationFrame(() => fn()) }
      : { timeout: globalThis.setTimeout(fn, 16) },
  cancelFrame: (h) => {
    const handle = h as { raf?: number; timeout?: ReturnType<typeof globalThis.setTimeout> } | undefined;
    if (handle?.raf !== undefined) g.cancelAnimationFrame?.(handle.raf);
    if (handle?.timeout !== undefined) globalThis.clearTimeout(handle.timeout);
  },
};

/**
 * A clock that only moves when told: `advance` runs every timer and frame that
 * falls due, in time order. Frames fall due every 16 ms.
 */
export class ManualClock implements Clock {
  private time: number;
  private seq = 0;
  private timers = new Map<number, { at: number; fn: () => void }>();

  constructor(start = 0) {
    this.time = start;
  }

  now(): number {
    return this.time;
  }

  setTimeout(fn: () => void, ms: number): TimerHandle {
    const id = ++this.seq;
    this.timers.set(id, { at: this.time + Math.max(0, ms), fn });
    return id;
  }

  clearTimeout(handle: TimerHandle): void {
    this.timers.delete(handle as number);
  }

  requestFrame(fn: () => void): TimerHandle {
    const next = (Math.floor(this.time / 16) + 1) * 16;
    return this.setTimeout(fn, next - this.time);
  }

  cancelFrame(handle: TimerHandle): void {
    this.clearTimeout(handle);
  }

  /** Moves time forward by `ms`, running what falls due on the way. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let nextId = -1;
      let next: { at: number; fn: () => void } | undefined;
      for (const [id, t] of this.timers) {
        if (t.at <= end && (!next || t.at < next.at || (t.at === next.at && id < nextId))) {
          next = t;
          nextId = id;
        }
      }
      if (!next) break;
      this.timers.delete(nextId);
      this.time = next.at;
      next.fn();
    }
    this.time = end;
  }

  /** How many timers and frames are waiting. */
  pending(): number {
    return this.timers.size;
  }
}
