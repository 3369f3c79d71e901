// The home view's state apart from the history itself: the dictation key, the
// banner, the window's fullscreen state and the per-row actions (the ✓ after a
// copy, the busy guard of a re-transcription). Runs under a hand clock with a
// fake program behind `call`.

import type { Clock, TimerHandle } from "../../../clock";
import type { Call } from "../../../bridge/commands";
import { obj, text } from "../../../bridge/read";
import { dismissHeroPref, heroDismissedPref } from "../../../prefs";
import { Store } from "../../../store";

export const COPIED_MS = 1200;

export interface HomeState {
  /** The key name of hotkeys.dictate. */
  dictateKey: string;
  heroDismissed: boolean;
  fullscreen: boolean;
  /** Rows whose Copy shows ✓. */
  copied: ReadonlySet<string>;
  /** Rows whose re-transcription is running. */
  busy: ReadonlySet<string>;
}

export interface HomeDeps {
  clock: Clock;
  call: Call;
  writeClipboard(text: string): Promise<void>;
  fullscreen: { get(): Promise<boolean>; set(value: boolean): Promise<void> };
  helpUrl: string;
  /** Hears the settings record when it arrives (the shared store). */
  onSettings?: (settings: unknown) => void;
}

export class HomeController {
  readonly store: Store<HomeState>;
  private live = false;
  private timers = new Map<string, TimerHandle>();

  constructor(private readonly deps: HomeDeps) {
    this.store = new Store<HomeState>({
      dictateKey: "fn",
      heroDismissed: heroDismissedPref("dictation"),
      fullscreen: false,
      copied: new Set(),
      busy: new Set(),
    });
  }

  get state(): HomeState {
    return this.store.get();
  }

  private patch(p: Partial<HomeState>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  start(): void {
    this.live = true;
    this.deps.call("get_settings").then(
      (reply) => {
        if (!this.live) return;
        this.deps.onSettings?.(reply);
        this.patch({ dictateKey: text(obj(obj(reply).hotkeys).dictate) || "fn" });
      },
      () => {},
    );
    this.deps.fullscreen.get().then(
      (fullscreen) => this.live && this.patch({ fullscreen }),
      () => {},
    );
  }

  stop(): void {
    this.live = false;
    for (const t of this.timers.values()) this.deps.clock.clearTimeout(t);
    this.timers.clear();
  }

  dismissHero(): void {
    dismissHeroPref("dictation");
    this.patch({ heroDismissed: true });
  }

  openHelp(): void {
    this.deps.call("open_external", { url: this.deps.helpUrl }).catch(() => {});
  }

  async toggleFullscreen(): Promise<void> {
    const next = !this.state.fullscreen;
    try {
      await this.deps.fullscreen.set(next);
    } catch {
      return;
    }
    if (this.live) this.patch({ fullscreen: next });
  }

  flag(textOfEntry: string): void {
    this.deps.call("record_feedback", { value: "flag", text: textOfEntry }).catch(() => {});
  }

  async copy(id: string, textOfEntry: string): Promise<void> {
    try {
      await this.deps.writeClipboard(textOfEntry);
    } catch {
      return;
    }
    if (!this.live) return;
    const old = this.timers.get(id);
    if (old !== undefined) this.deps.clock.clearTimeout(old);
    this.patch({ copied: new Set(this.state.copied).add(id) });
    this.timers.set(
      id,
      this.deps.clock.setTimeout(() => {
        this.timers.delete(id);
        const copied = new Set(this.state.copied);
        copied.delete(id);
        this.patch({ copied });
      }, COPIED_MS),
    );
  }

  async retranscribe(id: string): Promise<void> {
    if (this.state.busy.has(id)) return;
    this.patch({ busy: new Set(this.state.busy).add(id) });
    try {
      await this.deps.call("repolish_history", { id });
    } catch {
      // the list changes only through the frame's reload
    }
    const busy = new Set(this.state.busy);
    busy.delete(id);
    this.patch({ busy });
  }

  remove(id: string): void {
    this.deps.call("delete_history", { id }).catch(() => {});
  }
}
