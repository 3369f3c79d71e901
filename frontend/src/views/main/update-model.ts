// The update notice: checks for an update at start and every six hours, offers
// it unless the user snoozed that version, and follows its download, install
// and restart. Nothing here touches the page; it runs under a hand clock.

import type { Clock, TimerHandle } from "../../clock";
import type { DownloadEvent, UpdateInfo } from "../../bridge/plugins";
import { Store } from "../../store";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "installing" | "ready" | "error";

export interface UpdateState {
  phase: UpdatePhase;
  version: string;
  notes: string;
  date: string;
  percent: number;
  error: string;
  dialogOpen: boolean;
  snoozed: string | null;
}

export const CHECK_EVERY_MS = 21_600_000;

export interface UpdateDeps {
  clock: Clock;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<unknown>;
  /** The maker's download page, named when an install fails. */
  downloadUrl: string;
  getSnoozed(): string | null;
  setSnoozed(version: string): void;
  log(line: string): void;
}

const BUSY: readonly UpdatePhase[] = ["downloading", "installing", "ready"];

export class UpdateController {
  readonly store: Store<UpdateState>;
  private timer: TimerHandle | null = null;
  private stopped = false;

  constructor(private readonly deps: UpdateDeps) {
    this.store = new Store<UpdateState>({
      phase: "idle",
      version: "",
      notes: "",
      date: "",
      percent: 0,
      error: "",
      dialogOpen: false,
      snoozed: deps.getSnoozed(),
    });
  }

  get state(): UpdateState {
    return this.store.get();
  }

  private patch(p: Partial<UpdateState>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  start(): void {
    this.stopped = false;
    void this.runCheck(true);
    this.schedule();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    this.timer = this.deps.clock.setTimeout(() => {
      if (this.stopped) return;
      void this.runCheck(false);
      this.schedule();
    }, CHECK_EVERY_MS);
  }

  private async runCheck(first: boolean): Promise<void> {
    // An update on its way is not interrupted by a later check.
    if (BUSY.includes(this.state.phase)) return;
    if (first) this.patch({ phase: "checking" });
    let found: UpdateInfo | null;
    try {
      found = await this.deps.check();
    } catch (e) {
      this.deps.log(`[update] check failed: ${String(e)}`);
      found = null;
    }
    if (this.stopped || BUSY.includes(this.state.phase)) return;
    if (found) {
      this.patch({
        phase: "available",
        version: found.version,
        notes: found.body.trim(),
        date: found.date,
        error: "",
      });
    } else if (this.state.phase === "checking" || this.state.phase === "available") {
      this.patch({ phase: "idle" });
    }
  }

  /** Whether the chip shows at all. */
  visible(): boolean {
    const s = this.state;
    if (s.phase === "idle" || s.phase === "checking") return false;
    if (s.phase === "available" && s.snoozed === s.version) return false;
    return true;
  }

  canClose(): boolean {
    return !BUSY.includes(this.state.phase);
  }

  openDialog(): void {
    this.patch({ dialogOpen: true });
  }

  /** "Later", "Close", the close button and the backdrop. */
  closeDialog(): void {
    if (!this.canClose()) return;
    const s = this.state;
    if (s.phase === "available") {
      this.deps.setSnoozed(s.version);
      this.patch({ dialogOpen: false, snoozed: s.version });
    } else {
      this.patch({ dialogOpen: false });
    }
  }

  async install(): Promise<void> {
    if (this.state.phase !== "available") return;
    this.patch({ phase: "downloading", percent: 0 });
    let length = 0;
    let received = 0;
    try {
      await this.deps.downloadAndInstall((e) => {
        if (e.event === "Started") {
          length = e.contentLength ?? 0;
          received = 0;
          this.patch({ percent: 0 });
        } else if (e.event === "Progress") {
          received += e.chunkLength;
          const percent = length > 0 ? Math.min(99, Math.round((received * 100) / length)) : 50;
          this.patch({ percent });
        } else {
          this.patch({ percent: 100, phase: "installing" });
        }
      });
      this.patch({ phase: "ready", percent: 100 });
    } catch (e) {
      this.deps.log(`[update] install failed: ${String(e)}`);
      this.patch({
        phase: "error",
        error: `The update couldn't be installed. You can download the latest build from ${this.deps.downloadUrl}.`,
      });
    }
  }

  restart(): void {
    this.deps.restart().catch((e) => this.deps.log(`[update] restart failed: ${String(e)}`));
  }
}
