// The dictation pill's start and stop chimes: two short sine notes each,
// through the web audio interface.

export interface ParamLike {
  setValueAtTime(value: number, time: number): unknown;
  linearRampToValueAtTime(value: number, time: number): unknown;
  exponentialRampToValueAtTime(value: number, time: number): unknown;
}

export interface OscillatorLike {
  type: string;
  frequency: ParamLike;
  connect(node: unknown): unknown;
  start(when: number): void;
  stop(when: number): void;
}

export interface GainLike {
  gain: ParamLike;
  connect(node: unknown): unknown;
}

export interface AudioContextLike {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): OscillatorLike;
  createGain(): GainLike;
}

export const START_NOTES = [523.25, 659.25] as const;
export const STOP_NOTES = [587.33, 440] as const;

const LEAD_IN = 0.005; // first note after the context's current time
const NOTE_LENGTH = 0.09;
const NOTE_GAP = 0.025;
const ATTACK = 0.015;
const PEAK = 0.2;
const FLOOR = 0.0001;
const TAIL = 0.01; // the oscillator stops this long after its gain has faded
// How long a chime waits for a suspended context to resume. Without a sound
// output the resume may never settle; a chime that came later would be out of
// step with the take it belongs to, so it is dropped instead.
export const RESUME_WAIT_MS = 250;

export interface Chimes {
  /** Resolves true when the notes were scheduled, false when nothing played. */
  playStart(): Promise<boolean>;
  playStop(): Promise<boolean>;
}

/**
 * Chimes on the contexts `create` makes. One context is made on first use and
 * kept; a closed one is replaced. A suspended context is resumed first; if it
 * can't be, or isn't running afterwards (a web view that wants a user gesture
 * first), nothing plays; nor when the resume takes longer than RESUME_WAIT_MS.
 * Never throws.
 */
export function makeChimes(
  create: () => AudioContextLike | null | undefined,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Chimes {
  let ctx: AudioContextLike | null = null;

  async function ready(): Promise<AudioContextLike | null> {
    if (!ctx || ctx.state === "closed") ctx = create() ?? null;
    if (!ctx) return null;
    if (ctx.state === "suspended") {
      const resumed = await Promise.race([ctx.resume().then(() => true), wait(RESUME_WAIT_MS).then(() => false)]);
      if (!resumed) return null;
    }
    return ctx.state === "running" ? ctx : null;
  }

  async function play(notes: readonly number[]): Promise<boolean> {
    try {
      const c = await ready();
      if (!c) return false;
      let start = c.currentTime + LEAD_IN;
      for (const frequency of notes) {
        const osc = c.createOscillator();
        const gain = c.createGain();
        osc.type = "sine";
        osc.frequency.setValueAtTime(frequency, start);
        gain.gain.setValueAtTime(FLOOR, start);
        gain.gain.linearRampToValueAtTime(PEAK, start + ATTACK);
        gain.gain.exponentialRampToValueAtTime(FLOOR, start + NOTE_LENGTH);
        osc.connect(gain);
        gain.connect(c.destination);
        osc.start(start);
        osc.stop(start + NOTE_LENGTH + TAIL);
        start += NOTE_LENGTH + NOTE_GAP;
      }
      return true;
    } catch {
      return false;
    }
  }

  return {
    playStart: () => play(START_NOTES),
    playStop: () => play(STOP_NOTES),
  };
}

function browserContext(): AudioContextLike | null {
  const g = globalThis as {
    AudioContext?: new () => AudioContextLike;
    webkitAudioContext?: new () => AudioContextLike;
  };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

const chimes = makeChimes(browserContext);

export const playStartChime = chimes.playStart;
export const playStopChime = chimes.playStop;
