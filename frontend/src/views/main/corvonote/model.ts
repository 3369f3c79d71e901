// The notetaker's controller: the library and the note (recording, live
// transcript, analysis, speakers). Nothing here touches the page; tests run
// it under a hand clock with a fake program behind `call` and `on`.

import type { Clock, TimerHandle } from "../../../clock";
import type { Call } from "../../../bridge/commands";
import type { EventName, PayloadOf } from "../../../bridge/events";
import { list, num, obj, text } from "../../../bridge/read";
import { Store } from "../../../store";
import {
  keepSelection,
  personIdFor,
  readIndex,
  readLine,
  readMeeting,
  readPermission,
  readReadiness,
  readSpeakers,
  readSummary,
  type IndexEntry,
  type Line,
  type Meeting,
  type Person,
  type Readiness,
  type SpeakerRow,
  type Summary,
} from "./logic";
import { T } from "./texts";

export const ELAPSED_EVERY_MS = 200;

export type Tab = "thoughts" | "transcript" | "summary";
export type Channel = "You" | "Them";

export interface NoteState {
  tab: Tab;
  meeting: Meeting | null;
  recording: boolean;
  paused: boolean;
  title: string;
  thoughts: string;
  lines: Line[];
  improved: Line[];
  showImproved: boolean;
  tails: Record<Channel, string>;
  lastSeq: Record<Channel, number | null>;
  language: string;
  speakers: SpeakerRow[];
  participants: string[];
  summary: Summary | null;
  stage: string;
  detail: string;
  error: string;
  partial: string;
  sysMessage: string;
  readiness: Readiness | null;
  docked: boolean;
  startedAt: number;
  elapsedMs: number;
  hintShown: boolean;
  /** The microphone request is on its way ("Waiting…"). */
  askingMic: boolean;
  askingSystemAudio: boolean;
}

export interface LibraryState {
  entries: IndexEntry[];
  selected: string | null;
  search: string;
  tab: "mine" | "shared";
}

export interface NotetakerState {
  face: "library" | "note";
  library: LibraryState;
  note: NoteState;
}

export interface NotetakerDeps {
  clock: Clock;
  call: Call;
  on<E extends EventName>(name: E, handler: (payload: PayloadOf<E>) => void, signal: AbortSignal): Promise<unknown>;
  /** Wall-clock milliseconds (the person ids of new speakers carry them). */
  wallNow: () => number;
  confirm: (message: string) => boolean;
}

export function emptyNote(): NoteState {
  return {
    tab: "thoughts",
    meeting: null,
    recording: false,
    paused: false,
    title: "",
    thoughts: "",
    lines: [],
    improved: [],
    showImproved: false,
    tails: { You: "", Them: "" },
    lastSeq: { You: null, Them: null },
    language: "",
    speakers: [],
    participants: [],
    summary: null,
    stage: "",
    detail: "",
    error: "",
    partial: "",
    sysMessage: "",
    readiness: null,
    docked: false,
    startedAt: 0,
    elapsedMs: 0,
    hintShown: true,
    askingMic: false,
    askingSystemAudio: false,
  };
}

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export class NotetakerController {
  readonly store: Store<NotetakerState>;
  private abort: AbortController | null = null;
  private timer: TimerHandle | null = null;
  private indexSeq = 0;
  /** Raised every time a note opens or closes; answers of an older note are dropped. */
  private noteGen = 0;
  private speakerSeq = 0;

  constructor(private readonly deps: NotetakerDeps) {
    this.store = new Store<NotetakerState>({
      face: "library",
      library: { entries: [], selected: null, search: "", tab: "mine" },
      note: emptyNote(),
    });
  }

  get state(): NotetakerState {
    return this.store.get();
  }

  private get live(): boolean {
    return this.abort !== null && !this.abort.signal.aborted;
  }

  private patchLibrary(p: Partial<LibraryState>): void {
    const s = this.store.get();
    this.store.set({ ...s, library: { ...s.library, ...p } });
  }

  private patchNote(p: Partial<NoteState>): void {
    const s = this.store.get();
    this.store.set({ ...s, note: { ...s.note, ...p } });
  }

  /** Runs `fn` with the answer only while the same note is shown. */
  private forNote<T>(p: Promise<T>, fn: (v: T) => void, fail?: (e: unknown) => void): void {
    const gen = this.noteGen;
    p.then(
      (v) => {
        if (this.live && gen === this.noteGen && this.state.face === "note") fn(v);
      },
      (e) => {
        if (fail && this.live && gen === this.noteGen && this.state.face === "note") fail(e);
      },
    );
  }

  start(): void {
    if (this.abort) return;
    const abort = new AbortController();
    this.abort = abort;
    const { on } = this.deps;
    const signal = abort.signal;
    for (const name of ["notes:summary", "notes:stopped", "notes:synced", "notes:updated"] as const)
      on(name, () => void this.loadIndex(), signal);
    on("notes:asr", (p) => this.onAsr(p), signal);
    on("notes:sysaudio", (p) => this.onSysAudio(p), signal);
    on("notes:speakers", () => this.onNote() && this.loadSpeakers(), signal);
    on("notes:diarized", (p) => this.onDiarized(p), signal);
    on("notes:summary", (p) => this.onSummary(p), signal);
    on("notes:analysis", (p) => this.onAnalysis(p), signal);
    void this.loadIndex();
    // A recording already running (the view reopened) is shown at once.
    this.deps.call("notes_current").then(
      (v) => {
        const m = readMeeting(v);
        if (m && this.live && this.state.face === "library") this.openNote(null, m);
      },
      () => {},
    );
  }

  stop(): void {
    this.abort?.abort();
    this.noteGen++;
    this.stopTimer();
  }

  // ---- library

  async loadIndex(): Promise<void> {
    const seq = ++this.indexSeq;
    let reply: unknown;
    try {
      reply = await this.deps.call("notes_index");
    } catch {
      return;
    }
    if (seq !== this.indexSeq || !this.live) return;
    const entries = readIndex(reply);
    this.patchLibrary({ entries, selected: keepSelection(entries, this.state.library.selected) });
  }

  select(id: string): void {
    this.patchLibrary({ selected: id });
  }

  setSearch(search: string): void {
    this.patchLibrary({ search });
  }

  setLibraryTab(tab: "mine" | "shared"): void {
    this.patchLibrary({ tab });
  }

  async deleteEntry(id: string): Promise<void> {
    const e = this.state.library.entries.find((x) => x.id === id);
    if (!e) return;
    if (!this.deps.confirm(T.library.confirmDelete(e.title || T.library.untitled))) return;
    try {
      await this.deps.call("notes_delete", { id });
    } catch {
      // a failed delete leaves the library as it was; the reload shows the truth
    }
    await this.loadIndex();
  }

  /** Opens a recorded meeting; when it cannot be read, the entry itself with its summary. */
  async open(id: string): Promise<void> {
    const entry = this.state.library.entries.find((x) => x.id === id);
    let m: Meeting | null = null;
    try {
      m = readMeeting(await this.deps.call("notes_get", { id }));
    } catch {
      m = null;
    }
    if (!this.live) return;
    if (!m && entry) {
      m = {
        id: entry.id,
        title: entry.title,
        startedAt: entry.startedAt,
        durationMs: 0,
        segments: [],
        summary: entry.overview === null ? null : { ...emptySummary(), overview: entry.overview },
      };
    }
    if (m) this.openNote(m, null);
  }

  newNote(): void {
    this.openNote(null, null);
    this.deps.call("notes_current").then(
      (v) => {
        const m = readMeeting(v);
        if (m && this.live && this.state.face === "note" && !this.state.note.recording && !this.state.note.meeting)
          this.resume(m);
      },
      () => {},
    );
  }

  back(): void {
    this.noteGen++;
    this.stopTimer();
    this.store.set({ ...this.state, face: "library", note: emptyNote() });
    void this.loadIndex();
  }

  // ---- note

  private openNote(shown: Meeting | null, running: Meeting | null): void {
    this.noteGen++;
    this.stopTimer();
    const note = emptyNote();
    if (shown) {
      note.meeting = shown;
      note.title = shown.title;
      const live = shown.segments.filter((l) => l.slot === undefined);
      const slotted = shown.segments.filter((l) => l.slot !== undefined);
      // The program stores a meeting's transcript with a slot on every line:
      // those lines are the transcript itself, not an improved one on offer
      // over an empty live transcript.
      note.lines = live.length > 0 ? live : slotted;
      note.improved = live.length > 0 ? slotted : [];
      note.summary = shown.summary;
    }
    this.store.set({ ...this.state, face: "note", note });
    this.forNote(this.deps.call("notes_is_docked"), (v) => this.patchNote({ docked: v === true }));
    this.forNote(this.deps.call("notes_readiness"), (v) => this.patchNote({ readiness: readReadiness(v) }));
    if (running) this.resume(running);
    else this.loadSpeakers();
  }

  private resume(m: Meeting): void {
    this.patchNote({
      meeting: m,
      recording: true,
      lines: m.segments,
      title: m.title === T.note.untitledMeeting ? "" : m.title,
      startedAt: this.deps.clock.now() - m.durationMs,
      elapsedMs: m.durationMs,
      tab: "transcript",
    });
    this.startTimer();
  }

  private onNote(): boolean {
    return this.live && this.state.face === "note";
  }

  setTab(tab: Tab): void {
    this.patchNote({ tab });
  }

  setTitle(title: string): void {
    this.patchNote({ title });
  }

  setThoughts(thoughts: string): void {
    this.patchNote({ thoughts });
  }

  setShowImproved(showImproved: boolean): void {
    this.patchNote({ showImproved });
  }

  dismissHint(): void {
    this.patchNote({ hintShown: false });
  }

  dismissSysMessage(): void {
    this.patchNote({ sysMessage: "" });
  }

  /** The speaker rows and participant names of a meeting no longer recording. */
  loadSpeakers(): void {
    const n = this.state.note;
    if (!n.meeting || n.recording) return;
    const id = n.meeting.id;
    const seq = ++this.speakerSeq;
    this.forNote(this.deps.call("notes_speakers", { id }), (v) => {
      if (seq === this.speakerSeq) this.patchNote({ speakers: readSpeakers(v) });
    });
    this.forNote(this.deps.call("notes_participants", { id }), (v) => {
      if (seq === this.speakerSeq)
        this.patchNote({ participants: list(v).filter((x): x is string => typeof x === "string") });
    });
  }

  private onAsr(p: Record<string, unknown>): void {
    if (!this.onNote()) return;
    const channel: Channel = p.channel === "Them" ? "Them" : "You";
    const ev = obj(p.event);
    const n = this.state.note;
    if (ev.type === "tail") {
      const t = text(ev.text);
      if (t !== n.tails[channel]) this.patchNote({ tails: { ...n.tails, [channel]: t } });
    } else if (ev.type === "final") {
      const seq = typeof ev.seq === "number" ? ev.seq : null;
      if (seq !== null && seq === n.lastSeq[channel]) return;
      const line: Line = { atMs: num(ev.at_ms), text: text(ev.text), language: text(ev.language), speaker: channel };
      const language = text(ev.language);
      this.patchNote({
        lastSeq: { ...n.lastSeq, [channel]: seq },
        lines: [...n.lines, line],
        tails: { ...n.tails, [channel]: "" },
        ...(language ? { language } : {}),
      });
    } else if (ev.type === "error") {
      this.patchNote({ error: text(ev.message) });
    }
  }

  private onSysAudio(p: Record<string, unknown>): void {
    if (!this.onNote()) return;
    const n = this.state.note;
    const change: Partial<NoteState> = {};
    if (p.ok !== true && text(p.message)) change.sysMessage = text(p.message);
    if (p.permission === false && n.readiness) change.readiness = { ...n.readiness, systemAudio: false };
    this.patchNote(change);
  }

  private onDiarized(p: Record<string, unknown>): void {
    if (!this.onNote()) return;
    const lines = list(p.segments)
      .map(readLine)
      .filter((l): l is Line => l !== null);
    this.patchNote({ improved: [...this.state.note.improved, ...lines] });
    this.loadSpeakers();
  }

  private onSummary(p: Record<string, unknown>): void {
    if (!this.onNote()) return;
    const summary = readSummary(p.summary);
    if (!summary) return;
    const n = this.state.note;
    this.patchNote({ summary, ...(n.title === "" && summary.title ? { title: summary.title } : {}) });
  }

  private onAnalysis(p: Record<string, unknown>): void {
    if (!this.onNote()) return;
    const stage = text(p.stage);
    const message = text(p.message);
    const change: Partial<NoteState> = { stage, detail: text(p.detail) };
    if (stage === "partial" && message) change.partial = message;
    if (stage === "error" && message) change.error = message;
    this.patchNote(change);
  }

  // ---- recording

  async record(): Promise<void> {
    if (!this.onNote() || this.state.note.recording) return;
    this.patchNote({ error: "", partial: "", detail: "" });
    const r = this.state.note.readiness;
    if (r && r.microphone !== "granted") {
      if (r.microphone === "undetermined") await this.requestMicrophone();
      return;
    }
    this.patchNote({
      lines: [],
      improved: [],
      showImproved: false,
      tails: { You: "", Them: "" },
      lastSeq: { You: null, Them: null },
      language: "",
      summary: null,
      stage: "",
      hintShown: true,
      docked: true,
      paused: false,
    });
    const gen = this.noteGen;
    const title = this.state.note.title === "" ? T.note.untitledMeeting : this.state.note.title;
    let reply: unknown;
    try {
      reply = await this.deps.call("notes_start", { title });
    } catch (e) {
      if (!this.onNote() || gen !== this.noteGen) return;
      const msg = errorText(e);
      const readiness = this.state.note.readiness ?? { microphone: "undetermined", key: true, systemAudioSupported: true, systemAudio: true };
      if (msg.includes("mic_permission_needed")) {
        this.patchNote({ readiness: { ...readiness, microphone: "undetermined" } });
        await this.requestMicrophone();
      } else if (msg.includes("mic_permission_denied")) {
        this.patchNote({ readiness: { ...readiness, microphone: "denied" } });
      } else {
        this.patchNote({ error: msg });
      }
      return;
    }
    if (!this.onNote() || gen !== this.noteGen) return;
    const m = readMeeting(reply);
    this.patchNote({
      meeting: m ?? this.state.note.meeting,
      recording: true,
      startedAt: this.deps.clock.now(),
      elapsedMs: 0,
      tab: "transcript",
      speakers: [],
      participants: [],
    });
    this.startTimer();
  }

  async requestMicrophone(): Promise<void> {
    if (this.state.note.askingMic) return;
    const gen = this.noteGen;
    this.patchNote({ askingMic: true });
    let reply: unknown;
    try {
      reply = await this.deps.call("notes_request_microphone");
    } catch (e) {
      if (this.onNote() && gen === this.noteGen) this.patchNote({ askingMic: false, error: errorText(e) });
      return;
    }
    if (!this.onNote() || gen !== this.noteGen) return;
    const microphone = readPermission(reply);
    const r = this.state.note.readiness ?? { microphone, key: true, systemAudioSupported: true, systemAudio: true };
    this.patchNote({ askingMic: false, readiness: { ...r, microphone } });
    if (microphone === "granted") await this.record();
  }

  openMicrophoneSettings(): void {
    this.deps.call("open_microphone_settings").catch(() => {});
  }

  async requestSystemAudio(): Promise<void> {
    const gen = this.noteGen;
    this.patchNote({ askingSystemAudio: true });
    let granted = false;
    try {
      granted = (await this.deps.call("notes_request_system_audio")) === true;
    } catch {
      granted = false;
    }
    if (!this.onNote() || gen !== this.noteGen) return;
    const r = this.state.note.readiness;
    this.patchNote({ askingSystemAudio: false, ...(granted && r ? { readiness: { ...r, systemAudio: true } } : {}) });
    if (!granted) this.deps.call("open_system_audio_settings").catch(() => {});
  }

  async togglePause(): Promise<void> {
    const paused = !this.state.note.paused;
    const gen = this.noteGen;
    try {
      await this.deps.call("notes_set_paused", { paused });
    } catch (e) {
      if (this.onNote() && gen === this.noteGen) this.patchNote({ error: errorText(e) });
      return;
    }
    if (this.onNote() && gen === this.noteGen) this.patchNote({ paused });
  }

  async stopRecording(): Promise<void> {
    const gen = this.noteGen;
    let reply: unknown;
    let failure: string | null = null;
    try {
      reply = await this.deps.call("notes_stop");
    } catch (e) {
      failure = errorText(e);
    }
    if (!this.onNote() || gen !== this.noteGen) return;
    this.stopTimer();
    const n = this.state.note;
    const m = failure === null ? readMeeting(reply) : null;
    this.patchNote({
      recording: false,
      paused: false,
      elapsedMs: this.deps.clock.now() - n.startedAt,
      ...(failure !== null ? { error: failure } : {}),
      ...(m ? { meeting: m } : {}),
    });
    this.loadSpeakers();
  }

  undock(): void {
    this.patchNote({ docked: false });
    this.deps.call("notes_undock").catch(() => {});
  }

  private startTimer(): void {
    this.stopTimer();
    const tick = () => {
      const n = this.state.note;
      if (!this.onNote() || !n.recording) {
        this.timer = null;
        return;
      }
      this.patchNote({ elapsedMs: this.deps.clock.now() - n.startedAt });
      this.timer = this.deps.clock.setTimeout(tick, ELAPSED_EVERY_MS);
    };
    this.timer = this.deps.clock.setTimeout(tick, ELAPSED_EVERY_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  // ---- naming speakers

  /**
   * Saves the changed rows one call after another; the rows the last call
   * returns are shown. Resolves with the failure's text, or null when all saved.
   */
  async saveNames(changes: Array<{ slot: number; name: string; picked: Person | null }>): Promise<string | null> {
    const m = this.state.note.meeting;
    if (!m) return null;
    const gen = this.noteGen;
    let rows: SpeakerRow[] | null = null;
    for (const c of changes) {
      const name = c.name.trim();
      const personId = personIdFor(name, c.picked, c.slot, this.deps.wallNow());
      try {
        rows = readSpeakers(await this.deps.call("notes_name_speaker", { id: m.id, slot: c.slot, personId, name }));
      } catch (e) {
        return errorText(e);
      }
      if (!this.onNote() || gen !== this.noteGen) return null;
    }
    if (rows) this.patchNote({ speakers: rows });
    return null;
  }
}

function emptySummary(): Summary {
  return { title: "", overview: "", keyPoints: [], decisions: [], actionItems: [], participants: [] };
}

