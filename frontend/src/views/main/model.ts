// The main window's frame: onboarding or the application, the session, the
// navigation between the sections, the docking poll, the meeting banner and
// the views other windows ask for. Nothing here touches the page; it runs
// under a hand clock with a fake program behind `call` and `on`.

import type { Clock, TimerHandle } from "../../clock";
import type { Call } from "../../bridge/commands";
import type { EventName, MeetingInfo, PayloadOf } from "../../bridge/events";
import { readMeeting, readUser } from "../../bridge/events";
import { isObj, list, obj } from "../../bridge/read";
import type { HistoryEntry } from "../../bridge/commands";
import type { SharedStores } from "../../shared";
import { Store } from "../../store";
import { setSidebarOpenPref, sidebarOpenPref } from "../../prefs";

export const NAV = [
  { id: "home", label: "Home" },
  { id: "dictionary", label: "Dictionary" },
  { id: "snippets", label: "Snippets" },
  { id: "style", label: "Style Matching" },
  { id: "corvonote", label: "CorvoNote" },
  { id: "connectors", label: "Connectors" },
] as const;

export type NavId = (typeof NAV)[number]["id"];
export type SettingsPanel = "general" | "languages" | "profile" | "team" | "data";
export type SignInMethod = "google" | "email";
export type SignInMode = "login" | "signup";

export const DOCK_POLL_MS = 2000;

export interface MainState {
  /** What the window shows: nothing while asking, onboarding or the application. */
  choice: "pending" | "onboarding" | "app";
  view: NavId;
  sidebarOpen: boolean;
  docked: boolean;
  settingsPanel: SettingsPanel | null;
  /** The sign-in call running, if any, and the last failure's message. */
  signingIn: SignInMethod | null;
  signInError: string;
  meeting: MeetingInfo | null;
}

export interface MainDeps {
  clock: Clock;
  call: Call;
  on<E extends EventName>(name: E, handler: (payload: PayloadOf<E>) => void, signal: AbortSignal): Promise<unknown>;
  stores: SharedStores;
  /** Whether the window is on screen; a hidden window does not ask whether it is docked. */
  visible?: () => boolean;
}

export const SIGNIN_FAILED = "Sign-in didn’t complete. Please try again.";

export class MainController {
  readonly store: Store<MainState>;
  private abort: AbortController | null = null;
  private dockTimer: TimerHandle | null = null;
  private choiceSeq = 0;
  private authSeq = 0;
  private historySeq = 0;
  private dismissed = new Set<string>();

  constructor(private readonly deps: MainDeps) {
    this.store = new Store<MainState>({
      choice: "pending",
      view: "home",
      sidebarOpen: sidebarOpenPref(),
      docked: false,
      settingsPanel: null,
      signingIn: null,
      signInError: "",
      meeting: null,
    });
  }

  get state(): MainState {
    return this.store.get();
  }

  private patch(p: Partial<MainState>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  private get live(): boolean {
    return this.abort !== null && !this.abort.signal.aborted;
  }

  start(): void {
    if (this.abort) return;
    const abort = new AbortController();
    this.abort = abort;
    const { on } = this.deps;
    const signal = abort.signal;
    on("identity:changed", () => {
      void this.refreshAuth();
      void this.choose();
    }, signal);
    on("auth:signed-in", ({ user }) => {
      this.deps.stores.session.set({ known: true, signedIn: true, user });
      this.patch({ signingIn: null, signInError: "" });
      void this.choose();
    }, signal);
    on("auth:expired", () => this.signedOut(), signal);
    on("auth:signin-failed", ({ message }) => this.patch({ signingIn: null, signInError: message || SIGNIN_FAILED }), signal);
    on("history:updated", () => void this.loadHistory(), signal);
    on("meeting:open-notetaker", () => this.patch({ view: "corvonote" }), signal);
    on("pill:open", ({ where }) => this.openFromPill(where), signal);
    on("meeting:detected", (m) => this.showMeeting(m), signal);
    on("meeting:ended", () => {
      this.dismissed.clear();
      this.patch({ meeting: null });
    }, signal);

    void this.choose();
    void this.refreshAuth();
    void this.loadHistory();
    void this.pollDocked();
    this.deps.call("meeting_current").then(
      (v) => this.live && this.showMeeting(readMeeting(v)),
      () => {},
    );
  }

  stop(): void {
    this.abort?.abort();
    if (this.dockTimer !== null) this.deps.clock.clearTimeout(this.dockTimer);
    this.dockTimer = null;
  }

  // ---- onboarding or the application

  private async choose(): Promise<void> {
    const seq = ++this.choiceSeq;
    let reply: unknown;
    try {
      reply = await this.deps.call("onboarding_state");
    } catch {
      if (seq === this.choiceSeq && this.live) this.patch({ choice: "app" });
      return;
    }
    if (seq !== this.choiceSeq || !this.live) return;
    const r = obj(reply);
    this.patch({ choice: r.needed === true ? "onboarding" : "app" });
    this.deps.call("meeting_set_detection", { enabled: r.signed_in === true }).catch(() => {});
  }

  /** Onboarding reports that it is done. */
  onboardingDone(): void {
    this.patch({ choice: "app" });
  }

  // ---- the session

  private async refreshAuth(): Promise<void> {
    const seq = ++this.authSeq;
    let reply: unknown;
    try {
      reply = await this.deps.call("get_auth");
    } catch {
      return;
    }
    if (seq !== this.authSeq || !this.live) return;
    // A session without a user record is still signed in: it shows the
    // fallback name rather than a gate that would sign in again.
    if (isObj(reply)) this.deps.stores.session.set({ known: true, signedIn: true, user: readUser(reply.user) });
    else this.signedOut();
  }

  private signedOut(): void {
    this.authSeq++;
    this.deps.stores.session.set({ known: true, signedIn: false, user: null });
  }

  async signIn(method: SignInMethod, mode: SignInMode): Promise<void> {
    if (this.state.signingIn) return;
    this.patch({ signingIn: method, signInError: "" });
    try {
      await this.deps.call("start_google_signin", { method, mode });
    } catch {
      // the gate stays; "auth:signin-failed" says why when the program knows
    }
    if (this.live && this.state.signingIn === method) this.patch({ signingIn: null });
  }

  signOut(): void {
    this.deps.call("sign_out").catch(() => {});
  }

  // ---- history

  private async loadHistory(): Promise<void> {
    const seq = ++this.historySeq;
    let reply: unknown;
    try {
      reply = await this.deps.call("get_history");
    } catch {
      return;
    }
    if (seq !== this.historySeq || !this.live) return;
    this.deps.stores.history.set(list(reply).filter(isObj) as HistoryEntry[]);
  }

  // ---- docking

  private async pollDocked(): Promise<void> {
    if (this.deps.visible && !this.deps.visible()) {
      // Docking only concerns a window on screen: no call to the program
      // while hidden, the next tick asks again.
      this.dockTimer = this.deps.clock.setTimeout(() => void this.pollDocked(), DOCK_POLL_MS);
      return;
    }
    try {
      const docked = (await this.deps.call("notes_is_docked")) === true;
      if (this.live && docked !== this.state.docked) this.patch({ docked });
    } catch {
      // not answered (no meeting support yet): nothing changes
    }
    if (this.live) this.dockTimer = this.deps.clock.setTimeout(() => void this.pollDocked(), DOCK_POLL_MS);
  }

  restoreWindow(): void {
    this.patch({ docked: false });
    this.deps.call("notes_undock").catch(() => {});
  }

  // ---- navigation

  navigate(view: NavId): void {
    this.patch({ view });
  }

  toggleSidebar(): void {
    const open = !this.state.sidebarOpen;
    setSidebarOpenPref(open);
    this.patch({ sidebarOpen: open });
  }

  openSettings(panel: SettingsPanel): void {
    this.patch({ settingsPanel: panel });
  }

  closeSettings(): void {
    this.patch({ settingsPanel: null });
  }

  private openFromPill(where: string): void {
    if (where === "notetaker" || where === "notes") this.patch({ view: "corvonote" });
    else if (where === "connectors") this.patch({ view: "connectors" });
    else if (where === "languages") this.patch({ settingsPanel: "languages" });
  }

  // ---- meeting banner

  private showMeeting(m: MeetingInfo | null): void {
    if (!m || this.dismissed.has(m.bundleId)) return;
    this.patch({ meeting: m });
  }

  dismissMeeting(): void {
    const m = this.state.meeting;
    if (m) this.dismissed.add(m.bundleId);
    this.patch({ meeting: null });
  }

  startNotetaker(): void {
    this.patch({ meeting: null, view: "corvonote" });
  }
}
