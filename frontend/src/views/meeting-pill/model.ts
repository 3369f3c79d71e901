// The meeting pill's state and what moves it: the program's detection events,
// the user's actions and the dismissal timer. Nothing here touches the page,
// so the whole behaviour runs under a hand-driven clock.

import type { Clock, TimerHandle } from "../../clock";
import { readMeeting, type MeetingInfo } from "../../bridge/events";

/** A shown pill goes away on its own after this long without the pointer. */
export const DISMISS_MS = 9000;
/** The "time since" text is refreshed this often. */
export const REFRESH_MS = 30_000;
/** The clickable box reaches this far beyond the pill on every side. */
export const HIT_MARGIN = 6;

export interface MeetingPillState {
  meeting: MeetingInfo | null;
  /** Clock time the meeting was shown. */
  shownAt: number;
  /** Clock time the dismissal timer last started (the bar runs from here); null while it is paused. */
  timerFrom: number | null;
  /** The pointer is inside the pill. */
  open: boolean;
  menuOpen: boolean;
  /** Clock time of the last refresh of the "time since" text. */
  now: number;
}

export interface MeetingPillDeps {
  clock: Clock;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers an event handler until `signal` aborts. */
  listen(event: string, handler: (payload: unknown) => void, signal: AbortSignal): Promise<unknown>;
  muted(): string[];
  setMuted(bundleIds: string[]): void;
}

/** "Now" under 45 s, then whole minutes under an hour, then whole hours. */
export function timeSince(ms: number): string {
  if (ms < 45_000) return "Now";
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.round(ms / 3_600_000)}h ago`;
}

/** The menu item that mutes the application. */
export function stopAskingLabel(appName: string): string {
  return "Stop asking for " + (appName.trim() === "" ? "this app" : appName);
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The pill's box grown by the margin on every side. */
export function grow(b: Box): Box {
  return { x: b.x - HIT_MARGIN, y: b.y - HIT_MARGIN, width: b.width + 2 * HIT_MARGIN, height: b.height + 2 * HIT_MARGIN };
}

/** The box in whole pixels, as text: a change of it is what gets sent. */
export function roundedKey(b: Box): string {
  return [b.x, b.y, b.width, b.height].map((n) => Math.round(n)).join(",");
}

export class MeetingPillController {
  private s: MeetingPillState;
  private readonly subscribers = new Set<(s: MeetingPillState) => void>();
  private abort: AbortController | null = null;
  private dismissTimer: TimerHandle | null = null;
  private refreshTimer: TimerHandle | null = null;
  /** The rounded box last sent; null when none was sent since the pill showed. */
  private lastHit: string | null = null;
  private cleared = false;

  constructor(private readonly deps: MeetingPillDeps) {
    const now = deps.clock.now();
    this.s = { meeting: null, shownAt: now, timerFrom: null, open: false, menuOpen: false, now };
  }

  get state(): MeetingPillState {
    return this.s;
  }

  subscribe(fn: (s: MeetingPillState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  start(): void {
    if (this.abort) return;
    const abort = new AbortController();
    this.abort = abort;
    this.deps.listen("meeting:detected", (p) => this.detected(p), abort.signal).catch(() => {});
    this.deps.listen("meeting:ended", () => this.hide(), abort.signal).catch(() => {});
    this.deps
      .invoke("meeting_current")
      .then((v) => {
        if (abort.signal.aborted) return;
        const m = readMeeting(v);
        if (m && !this.isMuted(m.bundleId)) this.show(m);
      })
      .catch(() => {});
    this.syncHit();
  }

  stop(): void {
    this.abort?.abort();
    this.abort = null;
    this.cancelTimer();
    if (this.refreshTimer !== null) this.deps.clock.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  /** "meeting:detected". */
  detected(payload: unknown): void {
    const m = readMeeting(payload);
    if (!m) return;
    if (this.isMuted(m.bundleId)) {
      this.call("meeting_pill_close");
      return;
    }
    this.show(m);
  }

  /** The dismissal: the timer's expiry and the close button. */
  dismiss(): void {
    this.cancelTimer();
    this.call("meeting_pill_close");
    this.hide();
  }

  pointerEnter(): void {
    if (!this.s.meeting) return;
    this.cancelTimer();
    this.update({ open: true, timerFrom: null });
  }

  pointerLeave(): void {
    if (!this.s.meeting || this.s.menuOpen) return;
    this.update({ open: false });
    this.startTimer();
  }

  startNotetaker(): void {
    this.cancelTimer();
    this.call("meeting_open_notetaker");
    this.hide();
  }

  toggleMenu(): void {
    this.cancelTimer();
    this.update({ menuOpen: !this.s.menuOpen, timerFrom: null });
  }

  /** "Stop asking for …": mutes the application and dismisses. */
  muteApp(): void {
    const m = this.s.meeting;
    if (m) {
      const muted = this.deps.muted();
      if (!muted.includes(m.bundleId)) this.deps.setMuted([...muted, m.bundleId]);
    }
    this.update({ menuOpen: false });
    this.dismiss();
  }

  /**
   * One animation frame while a meeting is shown: `box` is the pill's box. The
   * grown box is sent when its rounded form changed.
   */
  measured(box: Box | null): void {
    if (!this.s.meeting || !box) return;
    const hit = grow(box);
    const key = roundedKey(hit);
    if (key === this.lastHit) return;
    this.lastHit = key;
    this.call("set_overlay_hit_bounds", { x: hit.x, y: hit.y, width: hit.width, height: hit.height });
  }

  private isMuted(bundleId: string): boolean {
    return this.deps.muted().includes(bundleId);
  }

  private show(m: MeetingInfo): void {
    const now = this.deps.clock.now();
    this.lastHit = null;
    this.cleared = false;
    this.update({ meeting: m, shownAt: now, now, open: false, menuOpen: false });
    this.startTimer();
    this.scheduleRefresh();
  }

  private hide(): void {
    this.cancelTimer();
    if (this.refreshTimer !== null) this.deps.clock.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.update({ meeting: null, open: false, menuOpen: false, timerFrom: null });
    this.syncHit();
  }

  /** Without a meeting the whole window lets clicks through: said once. */
  private syncHit(): void {
    if (this.s.meeting || this.cleared) return;
    this.cleared = true;
    this.lastHit = null;
    this.call("clear_overlay_hit_bounds");
  }

  private startTimer(): void {
    this.cancelTimer();
    this.dismissTimer = this.deps.clock.setTimeout(() => {
      this.dismissTimer = null;
      this.dismiss();
    }, DISMISS_MS);
    this.update({ timerFrom: this.deps.clock.now() });
  }

  private cancelTimer(): void {
    if (this.dismissTimer !== null) this.deps.clock.clearTimeout(this.dismissTimer);
    this.dismissTimer = null;
  }

  private scheduleRefresh(): void {
    if (this.refreshTimer !== null) this.deps.clock.clearTimeout(this.refreshTimer);
    this.refreshTimer = this.deps.clock.setTimeout(() => {
      this.refreshTimer = null;
      if (!this.s.meeting) return;
      this.update({ now: this.deps.clock.now() });
      this.scheduleRefresh();
    }, REFRESH_MS);
  }

  private call(cmd: string, args?: Record<string, unknown>): void {
    this.deps.invoke(cmd, args).catch(() => {});
  }

  private update(patch: Partial<MeetingPillState>): void {
    this.s = { ...this.s, ...patch };
    for (const fn of this.subscribers) fn(this.s);
  }
}
