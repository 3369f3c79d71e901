// Light, dark or system appearance. "dark"/"light" classes on the document
// element force a theme; with neither, the stylesheet follows the system's
// prefers-color-scheme.

import { appearancePref, setPref, PREF, type AppearanceChoice } from "./prefs";

export type { AppearanceChoice };

export interface AppearanceRoot {
  classList: { toggle(token: string, force: boolean): unknown };
  style: { colorScheme: string };
}

interface MediaQueryLike {
  addEventListener(type: "change", fn: () => void): void;
  removeEventListener(type: "change", fn: () => void): void;
}

export interface AppearanceEnv {
  root: AppearanceRoot;
  /** The system's dark-mode query, absent where the page cannot ask. */
  darkQuery?: MediaQueryLike;
}

function defaultEnv(): AppearanceEnv {
  const doc = (globalThis as { document?: { documentElement: AppearanceRoot } }).document;
  if (!doc) throw new Error("no document");
  const mm = (globalThis as { matchMedia?: (q: string) => MediaQueryLike }).matchMedia;
  return {
    root: doc.documentElement,
    darkQuery: typeof mm === "function" ? mm("(prefers-color-scheme: dark)") : undefined,
  };
}

export function applyAppearance(choice: AppearanceChoice, root: AppearanceRoot = defaultEnv().root): void {
  root.classList.toggle("dark", choice === "dark");
  root.classList.toggle("light", choice === "light");
  root.style.colorScheme = choice === "system" ? "" : choice;
}

/**
 * Applies the stored choice and, from then on, applies it again whenever the
 * system switches between light and dark while the stored choice is "system".
 * Returns the function that stops following.
 */
export function startAppearance(env: AppearanceEnv = defaultEnv()): () => void {
  applyAppearance(appearancePref(), env.root);
  const query = env.darkQuery;
  if (!query) return () => {};
  const onChange = () => {
    const choice = appearancePref();
    if (choice === "system") applyAppearance(choice, env.root);
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

/** The Settings choice: stored and applied at once. */
export function setAppearance(choice: AppearanceChoice, root?: AppearanceRoot): void {
  setPref(PREF.appearance, choice);
  applyAppearance(choice, root ?? defaultEnv().root);
}
