// The dictation streak and everything the home view derives from the history:
// days with activity in the user's local time, runs of consecutive days, the
// calendar grid, levels, compact numbers and the time and day labels. Nothing
// here touches the page; "now" is always passed in.

import type { HistoryEntry } from "../../../bridge/commands";

const DAY_MS = 86_400_000;

/** The text a dictation produced: the polished one when there is one. */
export function entryText(e: Pick<HistoryEntry, "raw" | "polished">): string {
  const polished = typeof e.polished === "string" ? e.polished : "";
  return polished !== "" ? polished : typeof e.raw === "string" ? e.raw : "";
}

export function wordCount(text: string): number {
  const t = text.trim();
  return t === "" ? 0 : t.split(/\s+/).length;
}

/** Local midnight of the day that holds `ts`. */
export function localMidnight(ts: number): number {
  const d = new Date(ts);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Calendar days between two local midnights; a daylight-saving day still counts as one. */
export function daysApart(fromMidnight: number, toMidnight: number): number {
  return Math.round((toMidnight - fromMidnight) / DAY_MS);
}

/** The local midnight `n` calendar days after (or before) the one of `ts`. */
export function addDays(ts: number, n: number): number {
  const d = new Date(ts);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
}

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));
const keyOf = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

export function dayKey(ts: number): string {
  return keyOf(new Date(ts));
}

export interface ActiveDay {
  key: string;
  /** Local midnight. */
  start: number;
  entries: number;
  words: number;
}

export interface StreakFigures {
  /** Days with at least one entry, oldest first. */
  days: ActiveDay[];
  totalWords: number;
  totalDictations: number;
  longest: number;
  current: number;
  activeToday: boolean;
  busiest: number;
}

export function streakFigures(entries: readonly HistoryEntry[], now: number): StreakFigures {
  const byKey = new Map<string, ActiveDay>();
  let totalWords = 0;
  // Local dates are costly and a history comes in runs of the same day: an
  // entry inside the last day's bounds needs none.
  let day: ActiveDay | undefined;
  let dayEnd = Number.NaN;
  for (const e of entries) {
    const ts = typeof e.ts === "number" && Number.isFinite(e.ts) ? e.ts : 0;
    const words = wordCount(entryText(e));
    totalWords += words;
    if (!day || !(ts >= day.start && ts < dayEnd)) {
      const d = new Date(ts);
      const key = keyOf(d);
      day = byKey.get(key);
      if (!day) byKey.set(key, (day = { key, start: new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), entries: 0, words: 0 }));
      dayEnd = addDays(day.start, 1);
    }
    day.entries++;
    day.words += words;
  }
  const days = [...byKey.values()].sort((a, b) => a.start - b.start);

  let longest = 0;
  let run = 0;
  let busiest = 0;
  for (let i = 0; i < days.length; i++) {
    run = i > 0 && daysApart(days[i - 1]!.start, days[i]!.start) === 1 ? run + 1 : 1;
    longest = Math.max(longest, run);
    busiest = Math.max(busiest, days[i]!.entries);
  }

  const today = localMidnight(now);
  let current = 0;
  const last = days.at(-1);
  if (last && daysApart(last.start, today) <= 1 && daysApart(last.start, today) >= 0) {
    current = 1;
    for (let i = days.length - 1; i > 0 && daysApart(days[i - 1]!.start, days[i]!.start) === 1; i--) current++;
  }
  return {
    days,
    totalWords,
    totalDictations: entries.length,
    longest,
    current,
    activeToday: last !== undefined && last.start === today,
    busiest,
  };
}

export function streakMessage(current: number, longest: number): string {
  if (current === 0) {
    return longest > 0
      ? `Your best run was ${longest} days. Dictate today to start again.`
      : "Dictate today to start your streak.";
  }
  if (current === 1) return "Day one. Come back tomorrow to make it a streak.";
  if (longest > 0 && current >= longest) return "Your longest run yet — keep it going.";
  const gap = longest - current;
  if (gap === 1) return "One more day to match your record.";
  if (gap <= 5) return `${gap} days from your record of ${longest}.`;
  return `${current} days running.`;
}

/** Compact figure: 950, 1.5k, 12k, 1.5M. */
export function compact(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${Math.round(n / 1000)}k`;
  if (n >= 1_000) return `${(n / 1000).toFixed(1)}k`;
  return String(n);
}

/** The typing time the words saved at 40 words a minute: "35m" or "1.5h". */
export function timeSaved(words: number): string {
  const minutes = words / 40;
  return minutes >= 60 ? `${(minutes / 60).toFixed(1)}h` : `${Math.round(minutes)}m`;
}

// ---- the calendar

export const WEEKS_UNMEASURED = 26;

/** Columns for a chart `width` px wide (null while not yet measured). */
export function weeksForWidth(width: number | null): number {
  if (width === null || !Number.isFinite(width)) return WEEKS_UNMEASURED;
  return Math.min(52, Math.max(12, Math.floor((width - 32) / 16)));
}

export function level(entries: number, busiest: number): 0 | 1 | 2 | 3 | 4 {
  if (entries <= 0) return 0;
  const ratio = entries / Math.max(busiest, 1);
  if (ratio > 0.66) return 4;
  if (ratio > 0.33) return 3;
  if (ratio > 0.1) return 2;
  return 1;
}

export interface Cell {
  start: number;
  entries: number;
  words: number;
  level: 0 | 1 | 2 | 3 | 4;
  future: boolean;
  today: boolean;
}

export interface CalendarGrid {
  /** One column per week, Sunday first. */
  columns: Cell[][];
  /** Month labels: the column they stand over and the short month name. */
  months: Array<{ column: number; label: string }>;
}

export function calendarGrid(figures: StreakFigures, weeks: number, now: number, locale?: string): CalendarGrid {
  const today = localMidnight(now);
  const saturday = addDays(today, 6 - new Date(today).getDay());
  const first = addDays(saturday, -(weeks * 7 - 1));
  const byKey = new Map(figures.days.map((d) => [d.key, d]));
  const monthName = monthFormat(locale);
  const columns: Cell[][] = [];
  const months: CalendarGrid["months"] = [];
  let lastMonth = -1;
  let lastPlaced = -Infinity;
  // One date walked a day at a time: local dates are costly to build, and a
  // wide chart has 364 cells.
  const walk = new Date(first);
  for (let w = 0; w < weeks; w++) {
    const column: Cell[] = [];
    for (let d = 0; d < 7; d++) {
      const start = walk.getTime();
      const day = byKey.get(keyOf(walk));
      walk.setDate(walk.getDate() + 1);
      const entries = day?.entries ?? 0;
      column.push({
        start,
        entries,
        words: day?.words ?? 0,
        level: level(entries, figures.busiest),
        future: start > today,
        today: start === today,
      });
    }
    columns.push(column);
    const month = new Date(column[0]!.start).getMonth();
    if (month !== lastMonth) {
      lastMonth = month;
      if (w - lastPlaced >= 3) {
        months.push({ column: w, label: monthName.format(column[0]!.start) });
        lastPlaced = w;
      }
    }
  }
  return { columns, months };
}

function monthFormat(locale?: string): Intl.DateTimeFormat {
  const key = locale ?? "";
  let f = monthFormats.get(key);
  if (!f) monthFormats.set(key, (f = new Intl.DateTimeFormat(locale, { month: "short" })));
  return f;
}

// Formatters are costly to build and the calendar and the list format hundreds
// of dates: one of each per locale.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();
const monthFormats = new Map<string, Intl.DateTimeFormat>();

export function shortDate(ts: number, locale?: string): string {
  const key = locale ?? "";
  let f = dateFormats.get(key);
  if (!f) dateFormats.set(key, (f = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", year: "numeric" })));
  return f.format(ts);
}

function grouped(n: number, locale?: string): string {
  const key = locale ?? "";
  let f = numberFormats.get(key);
  if (!f) numberFormats.set(key, (f = new Intl.NumberFormat(locale)));
  return f.format(n);
}

export function cellTooltip(cell: Pick<Cell, "start" | "entries" | "words">, locale?: string): string {
  const date = shortDate(cell.start, locale);
  if (cell.entries === 0) return `${date} — nothing dictated`;
  const count = cell.entries === 1 ? "1 dictation" : `${cell.entries} dictations`;
  return `${date} — ${count}, ${grouped(cell.words, locale)} words`;
}

// ---- insights

export interface Share {
  name: string;
  count: number;
  /** Whole percent of the counted entries. */
  percent: number;
  /** Bar width in percent, at least 3. */
  bar: number;
}

/** The `n` most frequent non-empty names; ties keep the order of first appearance. */
export function topShares(names: readonly string[], n: number): Share[] {
  const counts = new Map<string, number>();
  let total = 0;
  for (const name of names) {
    if (typeof name !== "string" || name === "") continue;
    counts.set(name, (counts.get(name) ?? 0) + 1);
    total++;
  }
  // Array.prototype.sort is stable, so equal counts stay in insertion order.
  return [...counts]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([name, count]) => {
      const share = (count / total) * 100;
      return { name, count, percent: Math.round(share), bar: Math.max(3, share) };
    });
}

export function averageWords(f: Pick<StreakFigures, "totalWords" | "totalDictations">): number {
  return f.totalDictations === 0 ? 0 : Math.round(f.totalWords / f.totalDictations);
}

// ---- time and day labels of the history list

export function clockLabel(ts: number): string {
  const d = new Date(ts);
  const h = d.getHours();
  return `${h % 12 || 12}:${String(d.getMinutes()).padStart(2, "0")} ${h < 12 ? "am" : "pm"}`;
}

export function dayLabel(ts: number, now: number, locale?: string): string {
  const apart = daysApart(localMidnight(ts), localMidnight(now));
  if (apart === 0) return "Today";
  if (apart === 1) return "Yesterday";
  return shortDate(ts, locale);
}
