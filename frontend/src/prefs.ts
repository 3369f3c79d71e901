// The page's few local preferences, kept in the web view's local storage
// (shared by the three windows, which load the same origin). A missing or
// unreadable value takes its default; a storage failure is ignored.

export const PREF = {
  appearance: "corvolin.appearance",
  sidebarOpen: "corvolin.sidebar.open",
  heroDictation: "corvolin.hero.dictation",
  heroNotetaker: "corvolin.hero.notetaker",
  onboardingMusic: "corvolin.onboarding.music",
  mutedMeetingApps: "corvolin:mutedMeetingApps",
  updateSnoozed: "cl_update_snoozed",
} as const;

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

let override: StorageLike | null = null;

/** Replaces the storage (tests); null goes back to the web view's own. */
export function usePrefStorage(storage: StorageLike | null): void {
  override = storage;
}

function storage(): StorageLike | undefined {
  if (override) return override;
  try {
    return (globalThis as { localStorage?: StorageLike }).localStorage;
  } catch {
    return undefined; // access itself can throw when storage is disabled
  }
}

/** The stored text, or `fallback` when there is none or it cannot be read. */
export function getPref(key: string, fallback: string): string;
export function getPref(key: string, fallback?: null): string | null;
export function getPref(key: string, fallback: string | null = null): string | null {
  try {
    const value = storage()?.getItem(key);
    return typeof value === "string" ? value : fallback;
  } catch {
    return fallback;
  }
}

export function setPref(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or disabled storage: the preference just isn't kept
  }
}

export function removePref(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // ignored, as for setPref
  }
}

// Typed views of the keys, with their defaults.

export type AppearanceChoice = "light" | "dark" | "system";

export function appearancePref(): AppearanceChoice {
  const v = getPref(PREF.appearance);
  return v === "light" || v === "dark" ? v : "system";
}

export function sidebarOpenPref(): boolean {
  return getPref(PREF.sidebarOpen) !== "closed";
}

export function setSidebarOpenPref(open: boolean): void {
  setPref(PREF.sidebarOpen, open ? "open" : "closed");
}

export type Hero = "dictation" | "notetaker";

function heroKey(hero: Hero): string {
  return hero === "dictation" ? PREF.heroDictation : PREF.heroNotetaker;
}

export function heroDismissedPref(hero: Hero): boolean {
  return getPref(heroKey(hero)) === "dismissed";
}

export function dismissHeroPref(hero: Hero): void {
  setPref(heroKey(hero), "dismissed");
}

export function onboardingMusicPref(): boolean {
  return getPref(PREF.onboardingMusic) !== "off";
}

export function setOnboardingMusicPref(on: boolean): void {
  setPref(PREF.onboardingMusic, on ? "on" : "off");
}

/** Bundle identifiers of the meeting apps whose detection the user muted. */
export function mutedMeetingAppsPref(): string[] {
  const raw = getPref(PREF.mutedMeetingApps);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export function setMutedMeetingAppsPref(bundleIds: readonly string[]): void {
  setPref(PREF.mutedMeetingApps, JSON.stringify(bundleIds));
}

/** The version whose update notice the user snoozed, if any. */
export function updateSnoozedPref(): string | null {
  return getPref(PREF.updateSnoozed);
}

export function setUpdateSnoozedPref(version: string): void {
  setPref(PREF.updateSnoozed, version);
}
