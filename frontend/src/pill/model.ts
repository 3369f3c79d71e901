// The dictation pill's state and what moves it: the program's events, the
// user's actions and the timers that bring the pill back to rest. Nothing here
// touches the page, so the whole behaviour runs under a hand-driven clock.

import type { Clock, TimerHandle } from "../clock";
import { changeCount, wordDiff, type Token } from "./diff";
import type { Classification } from "./texts";

export type Edge = "bottom" | "left" | "right";
export type Panel = "language" | "meetings";
export type Feedback = "up" | "down";
export type Where = "notetaker" | "notes" | "languages" | "connectors";

export interface LanguageSuggestion {
  detected: string;
  detected_name: string;
}

export interface MicDevice {
  name: string;
  is_default: boolean;
}

export interface MicOffer {
  name: string;
  current: string;
  devices: MicDevice[];
}

export interface LearningItem {
  id: unknown;
  from: string;
  to: string;
  window_ms: number;
  phase: "learning" | "learned";
  /** Clock time the item arrived; its countdown runs from here. */
  since: number;
}

export interface PanelLanguage {
  code: string;
  name: string;
}

export interface PillState {
  state: string;
  detail: string;
  classification: Classification | null;
  raw: string;
  polished: string;
  /** The word changes from raw to polished. */
  changes: Token[];
  degraded: boolean;
  feedback: Feedback | null;
  /** The changes panel is open. */
  expanded: boolean;
  hovered: boolean;
  edge: Edge;
  /** The current take is a hands-free request. */
  acting: boolean;
  openPanel: Panel | null;
  /** The spoken languages listed in the language panel; null until read. */
  panelLanguages: PanelLanguage[] | null;
  notesActive: boolean;
  stoppingNotes: boolean;
  suggestion: LanguageSuggestion | null;
  mic: MicOffer | null;
  learning: LearningItem | null;
  dictationKey: string;
}

export function initialState(): PillState {
  return {
    state: "idle",
    detail: "",
    classification: null,
    raw: "",
    polished: "",
    changes: [],
    degraded: false,
    feedback: null,
    expanded: false,
    hovered: false,
    edge: "bottom",
    acting: false,
    openPanel: null,
    panelLanguages: null,
    notesActive: false,
    stoppingNotes: false,
    suggestion: null,
    mic: null,
    learning: null,
    dictationKey: "fn",
  };
}

export const isListening = (s: PillState) => s.state === "listening";
export const isBusy = (s: PillState) => s.state === "transcribing" || s.state === "polishing";

/** The pointer rests on a pill that has nothing else to say: it offers its quick actions. */
export function isHoverMode(s: PillState): boolean {
  return (
    s.hovered &&
    (s.state === "idle" || s.state === "listening") &&
    !s.expanded &&
    !s.suggestion &&
    !s.mic &&
    !s.learning
  );
}

export function changesOf(s: PillState): number {
  return changeCount(s.changes);
}

/** How long a finished take stays on the pill before it returns to rest. */
export const REST_AFTER: Readonly<Record<string, number>> = {
  applied: 3500,
  error: 4200,
  nospeech: 2600,
};
/** An open changes panel the pointer has left closes after this long. */
export const EXPANDED_REST_MS = 15000;
/** A learned word stays on the pill this long. */
export const LEARNED_SHOWN_MS = 2400;

/** The events the pill listens to. */
export const PILL_EVENTS = [
  "pill:state",
  "pill:cursor",
  "pill:edge",
  "dictation:start",
  "dictation:stop",
  "command:start",
  "command:stop",
  "handsfree:start",
  "handsfree:stop",
  "dictation:result",
  "intent:classified",
  "language:suggest",
  "mic:available",
  "dictionary:learning",
  "dictionary:learned",
  "dictionary:learn_cancelled",
  "notes:recording",
] as const;

export interface PillDeps {
  clock: Clock;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload: unknown): Promise<unknown>;
  /** Registers an event handler until `signal` aborts. */
  listen(event: string, handler: (payload: unknown) => void, signal: AbortSignal): Promise<unknown>;
  chimes: { playStart(): unknown; playStop(): unknown };
  copyText(text: string): Promise<unknown>;
}

// ---- reading payloads: the program's events are outside input

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function readClassification(p: unknown): Classification | null {
  const o = obj(p);
  if (typeof o.intent !== "string") return null;
  return { intent: o.intent, reason: text(o.reason), confidence: num(o.confidence), source: text(o.source) };
}

function readSuggestion(p: unknown): LanguageSuggestion | null {
  const o = obj(p);
  if (typeof o.detected !== "string" || o.detected === "") return null;
  return { detected: o.detected, detected_name: text(o.detected_name) || o.detected };
}

function readMic(p: unknown): MicOffer | null {
  const o = obj(p);
  if (typeof o.name !== "string" || o.name === "") return null;
  const devices = Array.isArray(o.devices)
    ? o.devices
        .map((d) => obj(d))
        .filter((d) => typeof d.name === "string")
        .map((d) => ({ name: d.name as string, is_default: d.is_default === true }))
    : [];
  return { name: o.name, current: text(o.current), devices };
}

const sameId = (a: unknown, b: unknown) => a !== undefined && a !== null && a === b;

// ---- the controller

export class PillController {
  private s: PillState = initialState();
  private subscribers = new Set<(s: PillState) => void>();
  private abort: AbortController | null = null;
  private restTimer: TimerHandle | null = null;
  private expandedRestTimer: TimerHandle | null = null;
  private learnedTimer: TimerHandle | null = null;
  private panelRead = 0;

  constructor(private readonly deps: PillDeps) {}

  get state(): PillState {
    return this.s;
  }

  subscribe(fn: (s: PillState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  /** Starts listening, tells the program the first size and reads the dictation key. */
  start(): void {
    if (this.abort) return;
    const abort = new AbortController();
    this.abort = abort;
    for (const name of PILL_EVENTS) {
      this.deps.listen(name, (p) => this.handle(name, p), abort.signal).catch(() => {});
    }
    this.call("expand_pill", { expanded: this.s.expanded });
    this.deps
      .invoke("get_settings")
      .then((settings) => {
        if (abort.signal.aborted) return;
        const key = obj(obj(settings).hotkeys).dictate;
        if (typeof key === "string" && key !== "") this.update({ dictationKey: key });
      })
      .catch(() => {});
  }

  stop(): void {
    this.abort?.abort();
    this.abort = null;
    for (const t of [this.restTimer, this.expandedRestTimer, this.learnedTimer]) {
      if (t !== null) this.deps.clock.clearTimeout(t);
    }
    this.restTimer = this.expandedRestTimer = this.learnedTimer = null;
  }

  /** One event of the program. */
  handle(event: string, payload: unknown): void {
    const p = obj(payload);
    switch (event) {
      case "handsfree:start":
        this.update({ acting: true });
        this.beginTake();
        return;
      case "dictation:start":
      case "command:start":
        this.beginTake();
        return;
      case "dictation:stop":
      case "command:stop":
      case "handsfree:stop":
        this.deps.chimes.playStop();
        this.update({ state: "transcribing" });
        return;
      case "pill:state": {
        if (typeof p.state !== "string") return;
        const ends = ["applied", "error", "nospeech", "idle"].includes(p.state);
        this.update({ state: p.state, detail: text(p.detail), ...(ends ? { acting: false } : {}) });
        return;
      }
      case "dictation:result": {
        const raw = text(p.raw);
        const polished = text(p.polished);
        this.update({ raw, polished, changes: wordDiff(raw, polished), degraded: p.degraded === true, feedback: null });
        return;
      }
      case "pill:edge":
        if (p.edge === "left" || p.edge === "right" || p.edge === "bottom") this.update({ edge: p.edge });
        return;
      case "pill:cursor":
        this.update({ hovered: p.over === true });
        return;
      case "notes:recording": {
        const active = p.active === true;
        this.update(active ? { notesActive: true } : { notesActive: false, stoppingNotes: false });
        return;
      }
      case "language:suggest":
        this.update({ suggestion: readSuggestion(payload) });
        return;
      case "mic:available":
        this.update({ mic: readMic(payload) });
        return;
      case "intent:classified":
        this.update({ classification: readClassification(payload) });
        return;
      case "dictionary:learning":
        this.update({
          learning: {
            id: p.id,
            from: text(p.from),
            to: text(p.to),
            window_ms: Math.max(0, num(p.window_ms)),
            phase: "learning",
            since: this.deps.clock.now(),
          },
        });
        return;
      case "dictionary:learned": {
        const item = this.s.learning;
        if (item && sameId(item.id, p.id)) this.update({ learning: { ...item, phase: "learned" } });
        return;
      }
      case "dictionary:learn_cancelled":
        if (this.s.learning && sameId(this.s.learning.id, p.id)) this.update({ learning: null });
        return;
    }
  }

  private beginTake(): void {
    this.update({
      detail: "",
      classification: null,
      expanded: false,
      suggestion: null,
      state: "listening",
    });
    this.deps.chimes.playStart();
  }

  // ---- actions of the user

  toggleDictation(): void {
    this.call("toggle_dictation");
  }

  /** Shows the main window and asks it for one of its views. */
  openMain(where: Where): void {
    this.deps
      .invoke("show_main")
      .catch(() => {})
      .then(() => this.deps.emit("pill:open", { where }))
      .catch(() => {});
  }

  stopNotes(): void {
    if (this.s.stoppingNotes) return;
    this.update({ stoppingNotes: true });
    this.deps.invoke("notes_stop").catch(() => this.update({ stoppingNotes: false }));
  }

  openChanges(): void {
    this.update({ expanded: true });
  }

  closeChanges(): void {
    this.update({ expanded: false });
  }

  copyPolished(): void {
    this.deps.copyText(this.s.polished).catch(() => {});
  }

  giveFeedback(value: Feedback): void {
    this.update({ feedback: value });
    this.call("record_feedback", { value, text: this.s.polished });
  }

  regenerate(): void {
    this.call("regenerate");
  }

  undoLearn(): void {
    const item = this.s.learning;
    if (!item) return;
    this.call("undo_learn", { id: item.id });
    this.update({ learning: null });
  }

  addSuggestedLanguage(): void {
    const offer = this.s.suggestion;
    if (!offer) return;
    this.call("add_input_language", { code: offer.detected });
    this.update({ suggestion: null });
  }

  dismissSuggestedLanguage(): void {
    if (!this.s.suggestion) return;
    this.call("dismiss_language_suggestion");
    this.update({ suggestion: null });
  }

  useNewMic(): void {
    const offer = this.s.mic;
    if (!offer) return;
    this.chooseMic(offer.name);
  }

  keepCurrentMic(): void {
    const offer = this.s.mic;
    if (!offer) return;
    this.call("keep_input_device", { declined: offer.name, keep: offer.current });
    this.update({ mic: null });
  }

  /** Any input device by name; the empty name is the system default. */
  chooseMic(name: string): void {
    if (!this.s.mic) return;
    this.call("set_input_device", { name });
    this.update({ mic: null });
  }

  /** An options toggle of the quick actions: opens its panel, or closes it when open. */
  togglePanel(panel: Panel): void {
    if (this.s.openPanel === panel) {
      this.closePanel();
      return;
    }
    this.update({ openPanel: panel, panelLanguages: null });
    if (panel === "language") this.readPanelLanguages();
  }

  closePanel(): void {
    this.panelRead++;
    this.update({ openPanel: null });
  }

  /** Drops a spoken language; the last one is never dropped here but in the main window. */
  removeLanguage(code: string): void {
    const list = this.s.panelLanguages;
    if (!list || !list.some((l) => l.code === code)) return;
    if (list.length === 1) {
      this.openMain("languages");
      this.closePanel();
      return;
    }
    const rest = list.filter((l) => l.code !== code);
    this.call("set_input_languages", { codes: rest.map((l) => l.code) });
    this.update({ panelLanguages: rest });
  }

  /** A panel's way to the main window: opens it at `where` and closes the panel. */
  openMainFromPanel(where: Where): void {
    this.openMain(where);
    this.closePanel();
  }

  private readPanelLanguages(): void {
    const read = ++this.panelRead;
    const names = this.deps.invoke("get_languages").catch(() => []);
    this.deps
      .invoke("get_settings")
      .then(async (settings) => {
        const codes = obj(obj(settings).languages).languages;
        const table = new Map<string, string>();
        const rows = await names;
        if (Array.isArray(rows)) {
          for (const row of rows) {
            if (Array.isArray(row) && typeof row[0] === "string" && typeof row[1] === "string") {
              table.set(row[0], row[1]);
            }
          }
        }
        if (read !== this.panelRead || this.s.openPanel !== "language") return;
        const list = (Array.isArray(codes) ? codes : [])
          .filter((c): c is string => typeof c === "string")
          .map((code) => ({ code, name: table.get(code) ?? code }));
        this.update({ panelLanguages: list });
      })
      .catch(() => {});
  }

  // ---- state changes and the timers they start

  private call(cmd: string, args?: Record<string, unknown>): void {
    this.deps.invoke(cmd, args).catch(() => {});
  }

  private update(patch: Partial<PillState>): void {
    const prev = this.s;
    const next = { ...prev, ...patch };
    this.s = next;
    if (prev.expanded !== next.expanded) this.call("expand_pill", { expanded: next.expanded });
    if (prev.state !== next.state || prev.hovered !== next.hovered || prev.expanded !== next.expanded) {
      this.armRest();
    }
    if (prev.hovered !== next.hovered || prev.expanded !== next.expanded) this.armExpandedRest();
    if (prev.learning !== next.learning) this.armLearnedDrop();
    for (const fn of [...this.subscribers]) fn(next);
  }

  private reset(): void {
    this.update({ expanded: false, state: "idle", detail: "" });
  }

  private armRest(): void {
    const clock = this.deps.clock;
    if (this.restTimer !== null) clock.clearTimeout(this.restTimer);
    this.restTimer = null;
    const s = this.s;
    const delay = Object.hasOwn(REST_AFTER, s.state) ? REST_AFTER[s.state] : undefined;
    if (delay === undefined || s.hovered || s.expanded) return;
    this.restTimer = clock.setTimeout(() => {
      this.restTimer = null;
      this.reset();
    }, delay);
  }

  private armExpandedRest(): void {
    const clock = this.deps.clock;
    if (this.expandedRestTimer !== null) clock.clearTimeout(this.expandedRestTimer);
    this.expandedRestTimer = null;
    if (!this.s.expanded || this.s.hovered) return;
    this.expandedRestTimer = clock.setTimeout(() => {
      this.expandedRestTimer = null;
      this.reset();
    }, EXPANDED_REST_MS);
  }

  private armLearnedDrop(): void {
    const clock = this.deps.clock;
    if (this.learnedTimer !== null) clock.clearTimeout(this.learnedTimer);
    this.learnedTimer = null;
    const item = this.s.learning;
    if (!item || item.phase !== "learned") return;
    this.learnedTimer = clock.setTimeout(() => {
      this.learnedTimer = null;
      if (this.s.learning === item) this.update({ learning: null });
    }, LEARNED_SHOWN_MS);
  }
}
