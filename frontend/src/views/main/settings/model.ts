// The settings dialog's pure parts: the values it loads with their defaults,
// the hotkey lists that leave out each other's keys, language flags and
// pickers, team member names and roles, invitation edits and times, and the
// connection status line.

import { HOTKEY_KEYS, NO_KEY } from "../../../hotkeys";
import { isObj, list, obj, text } from "../../../bridge/read";

// ---- values loaded at opening

export const CATEGORY_KEYS = ["personal", "work", "email", "other"] as const;
export type Category = (typeof CATEGORY_KEYS)[number];

export interface LanguagesPart {
  languages: string[];
  output_default: string;
  output_by_mode: Record<Category, string>;
  [key: string]: unknown;
}

export interface Hotkeys {
  dictate: string;
  command: string;
  edit: string;
  handsfree: string;
}
export type HotkeyAction = keyof Hotkeys;

export interface DataPrefs {
  storageMode: "local" | "cloud";
  lockOnSignout: boolean;
  syncDictionary: boolean;
  syncSnippets: boolean;
  syncHistory: boolean;
}

export interface Loaded {
  hotkeys: Hotkeys;
  languages: LanguagesPart;
  clipboardMs: number;
  microphone: string;
  promptOnNewDevice: boolean;
  data: DataPrefs;
}

export const DEFAULT_HOTKEYS: Hotkeys = { dictate: "fn", command: "right_opt", edit: "right_ctrl", handsfree: "none" };
export const DEFAULT_CLIPBOARD_MS = 180;

export function readLoaded(settings: unknown): Loaded {
  const s = obj(settings);
  const hk = obj(s.hotkeys);
  const key = (k: HotkeyAction) => text(hk[k]) || DEFAULT_HOTKEYS[k];
  const lang = obj(s.languages);
  const byMode = obj(lang.output_by_mode);
  const mode = (c: Category) => (typeof byMode[c] === "string" ? (byMode[c] as string) : "");
  const delay = obj(s.clipboard).restore_delay_ms;
  const audio = obj(s.audio);
  const data = obj(s.data);
  return {
    hotkeys: { dictate: key("dictate"), command: key("command"), edit: key("edit"), handsfree: key("handsfree") },
    languages: {
      ...lang,
      languages: list(lang.languages).filter((c): c is string => typeof c === "string"),
      output_default: typeof lang.output_default === "string" ? lang.output_default : "en",
      output_by_mode: { ...byMode, personal: mode("personal"), work: mode("work"), email: mode("email"), other: mode("other") },
    },
    clipboardMs: typeof delay === "number" && delay !== 0 ? delay : DEFAULT_CLIPBOARD_MS,
    microphone: text(audio.input_device),
    promptOnNewDevice: audio.prompt_on_new_device !== false,
    data: {
      storageMode: data.storage_mode === "cloud" ? "cloud" : "local",
      lockOnSignout: data.lock_on_signout === true,
      syncDictionary: data.sync_dictionary !== false,
      syncSnippets: data.sync_snippets !== false,
      syncHistory: data.sync_history === true,
    },
  };
}

// ---- hotkeys

/**
 * The keys `action` may take: every key not chosen for the other three
 * actions; "none" (Off) first for all but dictation, which always has a key.
 */
export function hotkeyChoices(keys: Hotkeys, action: HotkeyAction): string[] {
  const taken = new Set(
    (Object.keys(keys) as HotkeyAction[]).filter((a) => a !== action && keys[a] !== NO_KEY).map((a) => keys[a]),
  );
  const free = HOTKEY_KEYS.filter((k) => !taken.has(k));
  return action === "dictate" ? free : [NO_KEY, ...free];
}

export const CLIPBOARD_CHOICES: ReadonlyArray<readonly [ms: number, label: string]> = [
  [120, "Fast (120ms)"],
  [180, "Default (180ms)"],
  [300, "Safe (300ms)"],
];

// ---- languages

const COUNTRY: Record<string, string> = {
  af: "ZA", ar: "SA", hy: "AM", az: "AZ", be: "BY", bs: "BA", bg: "BG", ca: "ES", zh: "CN", hr: "HR", cs: "CZ",
  da: "DK", nl: "NL", en: "GB", et: "EE", fi: "FI", fr: "FR", gl: "ES", de: "DE", el: "GR", he: "IL", hi: "IN",
  hu: "HU", is: "IS", id: "ID", it: "IT", ja: "JP", kn: "IN", kk: "KZ", ko: "KR", lv: "LV", lt: "LT", mk: "MK",
  ms: "MY", mr: "IN", mi: "NZ", ne: "NP", no: "NO", fa: "IR", pl: "PL", pt: "PT", ro: "RO", ru: "RU", sr: "RS",
  sk: "SK", sl: "SI", es: "ES", sw: "KE", sv: "SE", tl: "PH", ta: "IN", th: "TH", tr: "TR", uk: "UA", ur: "PK",
  vi: "VN", cy: "GB",
};

export const GLOBE = "🌐";

/** The flag of a language code's country (its language part before any "-"); 🌐 without one. */
export function flagOf(code: string): string {
  const country = COUNTRY[code.split("-")[0]!.toLowerCase()];
  if (!country) return GLOBE;
  return String.fromCodePoint(...[...country].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

export type LanguageEntry = readonly [code: string, name: string];

export function readLanguages(reply: unknown): LanguageEntry[] {
  return list(reply)
    .filter((e): e is [string, string] => Array.isArray(e) && typeof e[0] === "string" && typeof e[1] === "string")
    .map(([c, n]) => [c, n] as const);
}

export const AUTO_DETECT = "Auto-detect (any language)";
export const ADD_ANOTHER = "Add another language…";

/** The spoken-language picker: its first entry (code "") and every language not chosen yet. */
export function spokenChoices(all: readonly LanguageEntry[], chosen: readonly string[]): LanguageEntry[] {
  return [["", chosen.length > 0 ? ADD_ANOTHER : AUTO_DETECT], ...all.filter(([c]) => !chosen.includes(c))];
}

/** Entries whose name contains the trimmed search, ignoring case. */
export function searchLanguages(entries: readonly LanguageEntry[], search: string): LanguageEntry[] {
  const q = search.trim().toLowerCase();
  return q === "" ? [...entries] : entries.filter(([, n]) => n.toLowerCase().includes(q));
}

export function languageName(all: readonly LanguageEntry[], code: string): string {
  return all.find(([c]) => c === code)?.[1] ?? code;
}

// ---- team

export interface Member {
  uid: string;
  email: string;
  role: string;
}

export interface Invite {
  email: string;
  invitedBy: string;
  createdAt: unknown;
  role: string;
}

export interface Org {
  orgId: string;
  name: string;
  role: string;
}

export function readOrgs(reply: unknown): { orgs: Org[]; currentOrg: string } {
  const o = obj(reply);
  return {
    orgs: list(o.orgs).filter(isObj).map((g) => ({ orgId: text(g.orgId), name: text(g.name), role: text(g.role) })),
    currentOrg: text(o.currentOrg),
  };
}

export function readMembers(reply: unknown): Member[] {
  return list(obj(reply).members)
    .filter(isObj)
    .map((m) => ({ uid: text(m.uid), email: text(m.email), role: text(m.role) }));
}

export function readOrgInvites(reply: unknown): Invite[] {
  return list(obj(reply).invites)
    .filter(isObj)
    .map((i) => ({ email: text(i.email), invitedBy: text(i.invitedBy), createdAt: i.createdAt, role: text(i.role) }));
}

export function readMyInvites(reply: unknown): Array<{ orgId: string; orgName: string; role: string }> {
  return list(obj(reply).invites)
    .filter(isObj)
    .map((i) => ({ orgId: text(i.orgId), orgName: text(i.orgName), role: text(i.role) }));
}

/** A role with its first letter in capitals; "Member" when missing. */
export function roleLabel(role: string): string {
  return role === "" ? "Member" : role[0]!.toUpperCase() + role.slice(1);
}

export const canManage = (role: string) => role === "owner" || role === "admin";

/**
 * The member's shown name: the user's own name on the user's own row;
 * otherwise the address (or uid) before its at sign, split at ".", "-" and
 * "_", each piece capitalised, joined by spaces.
 */
export function memberName(m: Member, me: { email: string; name: string } | null): string {
  if (me && me.name !== "" && m.email !== "" && m.email === me.email) return me.name;
  const local = (m.email || m.uid).split("@")[0]!;
  return local
    .split(/[.\-_]/)
    .filter((p) => p !== "")
    .map((p) => p[0]!.toUpperCase() + p.slice(1))
    .join(" ");
}

/** Owners first, otherwise in list order. */
export function membersInOrder(members: readonly Member[]): Member[] {
  return [...members.filter((m) => m.role === "owner"), ...members.filter((m) => m.role !== "owner")];
}

/** The address an invitation edit sends: trimmed and in lower case; null cancels (empty or unchanged). */
export function editedInvite(old: string, typed: string): string | null {
  const next = typed.trim().toLowerCase();
  return next === "" || next === old ? null : next;
}

/** Short month, day, hour and two-digit minute in the user's locale; "—" when missing or unreadable. */
export function inviteTime(createdAt: unknown, locale?: string): string {
  if (typeof createdAt !== "number" && typeof createdAt !== "string") return "—";
  if (createdAt === "") return "—";
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return "—";
  return d.toLocaleString(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// ---- data & sync

export type Tone = "good" | "warning" | "bad";

/** The connection status line from a `diagnose` answer: "checking" while asking, null when none came. */
export function statusLine(d: unknown): { text: string; tone: Tone } {
  if (d === "checking") return { text: "Checking…", tone: "good" };
  if (!isObj(d)) return { text: "Backend unreachable", tone: "bad" };
  if (d.reachable === false) return { text: "Backend unreachable", tone: "bad" };
  if (d.storageMode !== "cloud") return { text: "Healthy · cloud sync off", tone: "warning" };
  if (d.signedIn !== true) return { text: "Healthy · not signed in", tone: "warning" };
  if (d.tokenValid === false) return { text: "Session expired · sign in again", tone: "bad" };
  return { text: "Connected · syncing", tone: "good" };
}
