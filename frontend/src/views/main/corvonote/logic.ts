// The notetaker's pure rules: readers of the program's meeting records, the
// speaker palette, day labels and clocks, the transcript's grouping, copy
// format and improved-transcript offer, speaker mentions, and the speaker
// dialog's offered people and suggestions. Nothing here touches the page.

import { isObj, list, num, obj, text } from "../../../bridge/read";
import { T } from "./texts";

// ---- records, read defensively: every one of them is outside input

export interface IndexEntry {
  id: string;
  title: string;
  startedAt: number; // seconds since the epoch
  overview: string | null; // null when there is no summary
  pending: boolean;
}

export interface Line {
  atMs: number;
  text: string;
  language: string;
  /** Live lines: the channel name; lines of the improved transcript carry a slot instead. */
  speaker?: string;
  slot?: number;
}

export interface ActionItem {
  task: string;
  owner: string;
}

export interface Summary {
  title: string;
  overview: string;
  keyPoints: string[];
  decisions: string[];
  actionItems: ActionItem[];
  participants: string[];
}

export interface Meeting {
  id: string;
  title: string;
  startedAt: number;
  durationMs: number;
  segments: Line[];
  summary: Summary | null;
}

export interface SpeakerRow {
  slot: number;
  label: string;
  color: string;
  ordinal: number;
  personId: string;
  phrases: string[];
  locked: boolean;
}

export type Permission = "granted" | "denied" | "undetermined";

export interface Readiness {
  microphone: Permission;
  key: boolean;
  systemAudioSupported: boolean;
  systemAudio: boolean;
}

const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");

export function readPermission(v: unknown): Permission {
  return v === "granted" || v === "denied" ? v : "undetermined";
}

export function readSummary(v: unknown): Summary | null {
  if (!isObj(v)) return null;
  return {
    title: text(v.title),
    overview: text(v.overview),
    keyPoints: texts(v.key_points),
    decisions: texts(v.decisions),
    actionItems: list(v.action_items)
      .filter(isObj)
      .map((a) => ({ task: text(a.task), owner: text(a.owner) })),
    participants: texts(v.participants),
  };
}

export function readLine(v: unknown): Line | null {
  if (!isObj(v) || typeof v.text !== "string") return null;
  const line: Line = { atMs: num(v.at_ms), text: v.text, language: text(v.language) };
  if (typeof v.slot === "number" && Number.isFinite(v.slot)) line.slot = v.slot;
  else line.speaker = text(v.speaker);
  return line;
}

export const readLines = (v: unknown): Line[] => list(v).map(readLine).filter((l): l is Line => l !== null);

export function readIndex(v: unknown): IndexEntry[] {
  return list(v)
    .filter(isObj)
    .filter((e) => typeof e.id === "string" && e.id !== "")
    .map((e) => ({
      id: e.id as string,
      title: text(e.title),
      startedAt: num(e.started_at),
      overview: isObj(e.summary) ? text(e.summary.overview) : null,
      pending: e.pending === true,
    }));
}

export function readMeeting(v: unknown): Meeting | null {
  if (!isObj(v) || typeof v.id !== "string") return null;
  return {
    id: v.id,
    title: text(v.title),
    startedAt: num(v.started_at),
    durationMs: num(v.duration_ms),
    segments: readLines(v.segments),
    summary: readSummary(v.summary),
  };
}

export function readSpeakers(v: unknown): SpeakerRow[] {
  return list(v)
    .filter(isObj)
    .map((r) => ({
      slot: num(r.slot),
      label: text(r.label),
      color: text(r.color),
      ordinal: num(r.ordinal),
      personId: text(r.person_id),
      phrases: texts(r.phrases),
      locked: r.locked === true,
    }));
}

export function readReadiness(v: unknown): Readiness {
  const o = obj(v);
  return {
    microphone: readPermission(o.microphone),
    key: o.key === true,
    systemAudioSupported: o.system_audio_supported === true,
    systemAudio: o.system_audio === true,
  };
}

// ---- speaker colours

export const PALETTE = [
  "#E89F4D", "#6B3FAB", "#3F9970", "#3D5FE0", "#C0392B", "#1ABC9C", "#D68A2D", "#8E44AD",
  "#2980B9", "#27AE60", "#E67E22", "#16A085", "#9B59B6", "#34495E", "#D35400",
] as const;

export function colorOf(n: number): string {
  if (n === 0 || !Number.isFinite(n)) return PALETTE[0];
  return PALETTE[(Math.abs(Math.trunc(n)) - 1) % PALETTE.length]!;
}

export const rowColor = (row: Pick<SpeakerRow, "color" | "ordinal">): string => row.color || colorOf(row.ordinal);

// ---- dates and clocks

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** Whole calendar days between the local day of `ms` and today's. */
export function daysAgo(ms: number, nowMs: number): number {
  return Math.round((startOfDay(new Date(nowMs)) - startOfDay(new Date(ms))) / 86_400_000);
}

export const shortDate = (ms: number, locale?: string) =>
  new Date(ms).toLocaleDateString(locale, { month: "short", day: "numeric" });

export const timeOfDay = (ms: number, locale?: string) =>
  new Date(ms).toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" }).toLowerCase();

/** The head of a day's group in the library, in capitals. */
export function dayLabel(ms: number, nowMs: number, locale?: string): string {
  const days = daysAgo(ms, nowMs);
  let label: string;
  if (days === 0) label = "TODAY, " + shortDate(ms, locale);
  else if (days === 1) label = "YESTERDAY, " + shortDate(ms, locale);
  else label = new Date(ms).toLocaleDateString(locale, { weekday: "long", month: "short", day: "numeric" });
  return label.toLocaleUpperCase(locale);
}

/** The side card's date line. */
export function cardDate(ms: number, nowMs: number, locale?: string): string {
  const days = daysAgo(ms, nowMs);
  const day = days === 0 ? T.library.today : days === 1 ? T.library.yesterday : shortDate(ms, locale);
  return `${day} · ${timeOfDay(ms, locale)}`;
}

const two = (n: number) => String(n).padStart(2, "0");

function hms(totalSeconds: number): string {
  const s = Math.max(0, totalSeconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

/** The transcript head's clock: whole seconds, rounded down. */
export const clockText = (ms: number) => hms(Math.floor(Math.max(0, ms) / 1000));

/** The speaker bar's duration: seconds rounded. */
export const durationText = (ms: number) => hms(Math.round(Math.max(0, ms) / 1000));

// ---- the library

export function matches(e: IndexEntry, search: string): boolean {
  if (search === "") return true;
  const q = search.toLowerCase();
  return e.title.toLowerCase().includes(q) || (e.overview ?? "").toLowerCase().includes(q);
}

export interface DayGroup {
  label: string;
  entries: IndexEntry[];
}

/** Matching entries under their day labels, in list order. */
export function groupByDay(entries: IndexEntry[], search: string, nowMs: number, locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of entries) {
    if (!matches(e, search)) continue;
    const label = dayLabel(e.startedAt * 1000, nowMs, locale);
    const last = groups.at(-1);
    if (last && last.label === label) last.entries.push(e);
    else groups.push({ label, entries: [e] });
  }
  return groups;
}

/** The selection after a reload: the same id when still listed, else the first, else none. */
export function keepSelection(entries: IndexEntry[], selected: string | null): string | null {
  if (selected !== null && entries.some((e) => e.id === selected)) return selected;
  return entries[0]?.id ?? null;
}

// ---- the transcript

const codePoints = (s: string) => {
  let n = 0;
  for (const _ of s) n++;
  return n;
};
const chars = (lines: Line[]) => lines.reduce((n, l) => n + codePoints(l.text), 0);

/** The improved lines are offered once they hold at least 70 % of the live transcript's characters. */
export const improvedOffered = (improved: Line[], live: Line[]) =>
  improved.length > 0 && chars(improved) * 100 >= chars(live) * 70;

export interface Heading {
  label: string;
  color: string;
  /** The speaker row behind the heading, or null for a row made up for a name. */
  row: SpeakerRow | null;
}

export interface Group {
  heading: Heading;
  lines: Line[];
}

const speakerName = (l: Line) => l.speaker || "You";

/** Consecutive lines of one speaker, each group with its heading. */
export function groupLines(lines: Line[], rows: SpeakerRow[]): Group[] {
  const madeUp = new Map<string, Heading>();
  const headingOf = (l: Line): Heading => {
    if (l.slot !== undefined) {
      const row = rows.find((r) => r.slot === l.slot);
      if (row) return { label: row.label, color: rowColor(row), row };
      if (!l.speaker) return { label: T.summary.speaker(l.slot), color: colorOf(l.slot), row: null };
    }
    const name = speakerName(l);
    let h = madeUp.get(name);
    if (!h) madeUp.set(name, (h = { label: name, color: colorOf(madeUp.size + 1), row: null }));
    return h;
  };
  const groups: Group[] = [];
  let lastKey: string | null = null;
  for (const l of lines) {
    const key = l.slot !== undefined ? `slot:${l.slot}` : `name:${speakerName(l)}`;
    if (key === lastKey) groups.at(-1)!.lines.push(l);
    else groups.push({ heading: headingOf(l), lines: [l] });
    lastKey = key;
  }
  return groups;
}

/** The shown lines as text: "speaker: text" (or the text alone), separated by blank lines. */
export function copyText(lines: Line[], rows: SpeakerRow[]): string {
  return lines
    .map((l) => {
      let who = l.speaker ?? "";
      if (l.slot !== undefined) who = rows.find((r) => r.slot === l.slot)?.label ?? T.summary.speaker(l.slot);
      return who ? `${who}: ${l.text.trim()}` : l.text.trim();
    })
    .join("\n\n");
}

/** The improved-transcript hint for the recording and the analysis stage, or null. */
export function hintText(recording: boolean, stage: string, detail: string): string | null {
  if (recording) return T.transcript.hintRecording;
  if (stage !== "diarizing") return null;
  if (detail === "uploading") return T.transcript.hintUploading;
  if (detail === "fetching") return T.transcript.hintFetching;
  return T.transcript.hintDiarizing;
}

export function summaryEmptyText(recording: boolean, stage: string): string {
  if (recording) return T.summary.recording;
  if (stage === "diarizing") return T.summary.diarizing;
  if (stage === "summarizing") return T.summary.summarizing;
  if (stage === "skipped") return T.summary.skipped;
  return T.summary.none;
}

/** Follow new text while the reader is within 60 px of the bottom. */
export const nearBottom = (scrollTop: number, clientHeight: number, scrollHeight: number) =>
  scrollHeight - scrollTop - clientHeight <= 60;

// ---- speaker mentions in summary texts

export type Piece = { text: string } | { slot: number };

/** Splits a summary text at its speaker mentions ("<@speaker:N>"). */
export function mentions(s: string): Piece[] {
  const pieces: Piece[] = [];
  const re = /<@speaker:(\d+)>/g;
  let at = 0;
  for (const m of s.matchAll(re)) {
    if (m.index! > at) pieces.push({ text: s.slice(at, m.index) });
    pieces.push({ slot: Number(m[1]) });
    at = m.index! + m[0].length;
  }
  if (at < s.length) pieces.push({ text: s.slice(at) });
  return pieces;
}

// ---- the speaker dialog

export interface Person {
  /** null for a participant name not yet saved as a person. */
  id: string | null;
  name: string;
}

/** Named speakers first, then participant names that are not a label yet. */
export function offeredPeople(rows: SpeakerRow[], participants: string[]): Person[] {
  const people: Person[] = rows.filter((r) => r.personId && r.label).map((r) => ({ id: r.personId, name: r.label }));
  const labels = new Set(people.map((p) => p.name.toLowerCase()));
  for (const raw of participants) {
    const name = raw.trim();
    if (name && !labels.has(name.toLowerCase())) people.push({ id: null, name });
  }
  return people;
}

export type Suggestion = { person: Person } | { add: string };

export function suggestions(people: Person[], ownPersonId: string, typed: string): Suggestion[] {
  const q = typed.toLowerCase();
  const found = people.filter((p) => !(ownPersonId && p.id === ownPersonId) && p.name.toLowerCase().includes(q));
  const out: Suggestion[] = found.map((person) => ({ person }));
  if (typed !== "" && !found.some((p) => p.name === typed)) out.push({ add: typed });
  return out;
}

export const suggestionText = (s: Suggestion) => ("add" in s ? T.dialog.addNew(s.add) : s.person.name);

/** The person id a save sends for a row. */
export function personIdFor(name: string, picked: Person | null, slot: number, nowMs: number): string {
  if (name === "") return "";
  return picked?.id || `p_${slot}_${nowMs}`;
}
