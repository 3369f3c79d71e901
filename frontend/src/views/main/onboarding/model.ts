// The onboarding sequence without a page: the steps and their rail, sign-in,
// the permission poll, interests, the spoken language, finishing, and the
// music that goes with it. Runs under a hand clock with a fake program behind
// `call` and `on`.

import type { Clock, TimerHandle } from "../../../clock";
import type { Call, User } from "../../../bridge/commands";
import type { EventName, PayloadOf } from "../../../bridge/events";
import { readUser } from "../../../bridge/events";
import { isObj, list, obj } from "../../../bridge/read";
import { onboardingMusicPref, setOnboardingMusicPref } from "../../../prefs";
import { Store } from "../../../store";
import { Music, type MusicDeps } from "./fade";

export const STEPS = ["signin", "permissions", "about", "language", "done"] as const;
export type Step = (typeof STEPS)[number];
export const RAIL = [
  { id: "signin", label: "Account" },
  { id: "permissions", label: "Permissions" },
  { id: "about", label: "About you" },
  { id: "language", label: "Language" },
] as const;

export const PERMISSION_POLL_MS = 1200;
export const SIGNIN_FAILED = "Sign-in didn't complete. Please try again.";

export type Mic = "idle" | "granted" | "denied";
export type Access = "idle" | "pending" | "granted";
export type SignInTab = "signup" | "login";

export interface OnboardingState {
  step: Step;
  signedIn: boolean;
  user: User | null;
  waiting: boolean;
  error: string;
  tab: SignInTab;
  mic: Mic;
  access: Access;
  interests: string[];
  language: string;
  languages: Array<[code: string, name: string]>;
  music: boolean;
  finishing: boolean;
}

export interface OnboardingDeps {
  clock: Clock;
  call: Call;
  on<E extends EventName>(name: E, handler: (payload: PayloadOf<E>) => void, signal: AbortSignal): Promise<unknown>;
  music: MusicDeps;
  onDone(): void;
}

const readMic = (v: unknown): Mic => (v === "granted" ? "granted" : v === "denied" ? "denied" : "idle");

export class OnboardingController {
  readonly store: Store<OnboardingState>;
  private abort: AbortController | null = null;
  private pollTimer: TimerHandle | null = null;
  private readonly music: Music;

  constructor(private readonly deps: OnboardingDeps) {
    this.music = new Music(deps.music);
    this.store = new Store<OnboardingState>({
      step: "signin",
      signedIn: false,
      user: null,
      waiting: false,
      error: "",
      tab: "signup",
      mic: "idle",
      access: "idle",
      interests: [],
      language: "en",
      languages: [],
      music: onboardingMusicPref(),
      finishing: false,
    });
  }

  get state(): OnboardingState {
    return this.store.get();
  }

  private patch(p: Partial<OnboardingState>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  private get live(): boolean {
    return this.abort !== null && !this.abort.signal.aborted;
  }

  start(): void {
    if (this.abort) return;
    const abort = new AbortController();
    this.abort = abort;
    const { on, call } = this.deps;
    on("auth:signed-in", ({ user }) => this.patch({ signedIn: true, user, waiting: false, error: "" }), abort.signal);
    on("auth:signin-failed", ({ message }) => this.patch({ waiting: false, error: message || SIGNIN_FAILED }), abort.signal);
    call("get_auth").then(
      (r) => {
        if (this.live && isObj(r) && isObj(r.user)) this.patch({ signedIn: true, user: readUser(r.user) });
      },
      () => {},
    );
    call("get_languages").then(
      (r) => {
        if (!this.live) return;
        const languages = list(r)
          .filter((p): p is [string, string] => Array.isArray(p) && typeof p[0] === "string" && typeof p[1] === "string")
          .map(([c, n]) => [c, n] as [string, string]);
        this.patch({ languages });
      },
      () => {},
    );
    if (this.state.music) this.music.startLoop();
  }

  stop(): void {
    this.abort?.abort();
    this.stopPoll();
    this.music.stopAll();
  }

  // ---- steps and rail

  /** Whether a rail step counts as done. */
  railDone(id: Step): boolean {
    const s = this.state;
    if (id === "signin") return s.signedIn;
    if (id === "permissions") return s.mic === "granted" && s.access === "granted";
    if (id === "about" || id === "language") return STEPS.indexOf(s.step) > STEPS.indexOf(id);
    return false;
  }

  /** The rail's fill in percent. */
  railFill(): number {
    return (RAIL.filter((r) => this.railDone(r.id)).length / RAIL.length) * 100;
  }

  next(): void {
    this.go(STEPS[Math.min(STEPS.indexOf(this.state.step) + 1, STEPS.length - 1)]!);
  }

  back(): void {
    this.go(STEPS[Math.max(STEPS.indexOf(this.state.step) - 1, 0)]!);
  }

  private go(step: Step): void {
    if (!this.live || step === this.state.step) return;
    const was = this.state.step;
    this.patch({ step });
    if (was === "permissions") this.stopPoll();
    if (step === "permissions") void this.poll();
    if (step === "done") {
      if (this.state.music) this.music.playClosing();
      else this.music.stopLoop();
    } else if (was === "done" && this.state.music) {
      this.music.startLoop();
    }
  }

  // ---- sign-in

  setTab(tab: SignInTab): void {
    this.patch({ tab });
  }

  async signIn(method: "google" | "email"): Promise<void> {
    if (this.state.waiting) return;
    this.patch({ waiting: true, error: "" });
    try {
      await this.deps.call("start_google_signin", { method, mode: this.state.tab });
    } catch {
      if (this.live) this.patch({ waiting: false });
    }
  }

  // ---- permissions

  private async poll(): Promise<void> {
    this.pollTimer = null;
    try {
      const r = obj(await this.deps.call("permission_status"));
      if (this.live && this.state.step === "permissions") {
        const access: Access = r.accessibility === true ? "granted" : this.state.access === "pending" ? "pending" : "idle";
        this.patch({ mic: readMic(r.microphone), access });
      }
    } catch {
      // asked again on the next tick
    }
    if (this.live && this.state.step === "permissions" && this.pollTimer === null) {
      this.pollTimer = this.deps.clock.setTimeout(() => void this.poll(), PERMISSION_POLL_MS);
    }
  }

  private stopPoll(): void {
    if (this.pollTimer !== null) this.deps.clock.clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  async requestMicrophone(): Promise<void> {
    let mic: Mic;
    try {
      mic = readMic(await this.deps.call("request_microphone"));
    } catch {
      mic = "denied";
    }
    if (this.live) this.patch({ mic });
  }

  async requestAccessibility(): Promise<void> {
    this.patch({ access: "pending" });
    try {
      if ((await this.deps.call("request_accessibility")) === true && this.live) this.patch({ access: "granted" });
    } catch {
      // stays pending; the poll sees the grant
    }
  }

  // ---- about and language

  toggleInterest(chip: string): void {
    const chosen = this.state.interests;
    this.patch({ interests: chosen.includes(chip) ? chosen.filter((c) => c !== chip) : [...chosen, chip] });
  }

  async saveInterests(): Promise<void> {
    try {
      await this.deps.call("set_interests", { items: [...this.state.interests] });
    } catch {
      // not holding the user back
    }
    this.next();
  }

  chooseLanguage(code: string): void {
    this.patch({ language: code });
  }

  /** The forward button's label on the language step. */
  languageButton(): string {
    const code = this.state.language;
    if (code === "auto") return "Use Auto-detect";
    if (code === "en") return "Use English";
    const name = this.state.languages.find(([c]) => c === code)?.[1];
    return `Use ${name ?? "this language"}`;
  }

  async saveLanguage(): Promise<void> {
    const code = this.state.language;
    try {
      await this.deps.call("set_input_languages", { codes: code === "auto" ? [] : [code] });
    } catch {
      // not holding the user back
    }
    this.next();
  }

  // ---- music and the end

  toggleMusic(): void {
    const music = !this.state.music;
    setOnboardingMusicPref(music);
    this.patch({ music });
    if (!music) this.music.stopLoop();
    else if (this.state.step !== "done") this.music.startLoop();
  }

  async finish(): Promise<void> {
    if (this.state.finishing) return;
    this.patch({ finishing: true });
    this.music.stopAll();
    try {
      await this.deps.call("complete_onboarding");
    } catch {
      // ignored: the application opens all the same
    }
    this.deps.onDone();
  }
}

