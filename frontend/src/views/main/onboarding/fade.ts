// Volume fades in 50 ms steps on the program clock, and the onboarding music
// built on them: a soft loop while the steps are shown and a closing track at
// the end. Playback the web view refuses stays silent until the user's first
// press, then it is tried again.

import type { Clock, TimerHandle } from "../../../clock";

export const FADE_STEP_MS = 50;

export interface Volume {
  volume: number;
}

/** A running fade; `cancel` stops it where it is, without running what follows. */
export interface Fade {
  cancel(): void;
}

/**
 * Fades `target.volume` to `to` over `durationMs`: round(duration / 50) steps
 * (at least one) of an equal share of the distance, clamped to 0..1; the last
 * step lands exactly on `to` and then runs `then`.
 */
export function fade(clock: Clock, el: Volume, to: number, durationMs: number, then?: () => void): Fade {
  const steps = Math.max(1, Math.round(durationMs / FADE_STEP_MS));
  const delta = (to - el.volume) / steps;
  let done = 0;
  let timer: TimerHandle | null = null;
  const step = () => {
    done++;
    if (done >= steps) {
      el.volume = to;
      timer = null;
      then?.();
      return;
    }
    el.volume = Math.min(1, Math.max(0, el.volume + delta));
    timer = clock.setTimeout(step, FADE_STEP_MS);
  };
  timer = clock.setTimeout(step, FADE_STEP_MS);
  return {
    cancel: () => {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
    },
  };
}

export const LOOP_SRC = "/audio/the-softest-hour.mp3";
export const CLOSING_SRC = "/audio/slow-bloom.mp3";
export const LOOP_VOLUME = 0.3;
export const LOOP_FADE_IN_MS = 2600;
export const LOOP_FADE_OUT_MS = 1100;
export const CLOSING_VOLUME = 0.42;
export const CLOSING_FADE_MS = 900;
/** The closing track lasts 5 s, its fade included. */
export const CLOSING_FADE_AT_MS = 5000 - CLOSING_FADE_MS;

/** The part of an audio element the music uses. */
export interface Track extends Volume {
  loop: boolean;
  preload: string;
  play(): Promise<void>;
  pause(): void;
  /** Lets the element go (drops its source). */
  release(): void;
}

export interface MusicDeps {
  clock: Clock;
  createTrack(src: string): Track;
  /** Runs `fn` once on the next pointer or key press; returns a function that stops waiting. */
  onFirstGesture(fn: () => void): () => void;
}

export class Music {
  private loop: Track | null = null;
  private loopFade: Fade | null = null;
  private closing: Track | null = null;
  private closingTimer: TimerHandle | null = null;
  private closingFade: Fade | null = null;
  private waitGesture: (() => void) | null = null;

  constructor(private readonly deps: MusicDeps) {}

  /** Starts the loop (or brings a fading one back) with its fade-in. */
  startLoop(): void {
    let track = this.loop;
    if (!track) {
      track = this.deps.createTrack(LOOP_SRC);
      track.loop = true;
      track.preload = "auto";
      track.volume = 0;
      this.loop = track;
    }
    this.play(track);
    this.fadeLoop(LOOP_VOLUME, LOOP_FADE_IN_MS);
  }

  /** Fades the loop out, then lets it go; the closing track ends at once. */
  stopLoop(): void {
    this.endClosing();
    this.stopWaiting();
    const track = this.loop;
    if (!track) return;
    this.fadeLoop(0, LOOP_FADE_OUT_MS, () => {
      track.pause();
      track.release();
      if (this.loop === track) this.loop = null;
    });
  }

  /** The loop stops and the closing track plays once, fading out at its end. */
  playClosing(): void {
    this.stopLoop();
    const track = this.deps.createTrack(CLOSING_SRC);
    track.volume = CLOSING_VOLUME;
    this.closing = track;
    track.play().catch(() => {});
    this.closingTimer = this.deps.clock.setTimeout(() => {
      this.closingTimer = null;
      this.closingFade = fade(this.deps.clock, track, 0, CLOSING_FADE_MS, () => {
        this.closingFade = null;
        track.pause();
        track.release();
        if (this.closing === track) this.closing = null;
      });
    }, CLOSING_FADE_AT_MS);
  }

  /** Everything stops now (leaving onboarding). */
  stopAll(): void {
    this.stopWaiting();
    this.endClosing();
    this.loopFade?.cancel();
    this.loopFade = null;
    if (this.loop) {
      this.loop.pause();
      this.loop.release();
      this.loop = null;
    }
  }

  private fadeLoop(to: number, ms: number, then?: () => void): void {
    this.loopFade?.cancel();
    const track = this.loop!;
    this.loopFade = fade(this.deps.clock, track, to, ms, () => {
      this.loopFade = null;
      then?.();
    });
  }

  private play(track: Track): void {
    track.play().catch(() => {
      // Refused before any user gesture: try again on the first press.
      if (this.waitGesture || this.loop !== track) return;
      this.waitGesture = this.deps.onFirstGesture(() => {
        this.waitGesture = null;
        if (this.loop === track) track.play().catch(() => {});
      });
    });
  }

  private stopWaiting(): void {
    this.waitGesture?.();
    this.waitGesture = null;
  }

  private endClosing(): void {
    if (this.closingTimer !== null) this.deps.clock.clearTimeout(this.closingTimer);
    this.closingTimer = null;
    this.closingFade?.cancel();
    this.closingFade = null;
    if (this.closing) {
      this.closing.pause();
      this.closing.release();
      this.closing = null;
    }
  }
}
