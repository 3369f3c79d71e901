// What the dictionary and snippet views share: ids, the duplicate test, the
// order and filters of the list, the share hint and a controller that loads
// the list and saves it whole. A save sends, beside the list, the rows as
// they were last loaded (`base`), so the program writes only what the user
// changed here and keeps rows that arrived since (learned, harvested,
// synced).

import type { Call } from "../../../bridge/commands";
import { obj } from "../../../bridge/read";
import { Store } from "../../../store";

/** The fields every list row has; rows keep every other field as received. */
export interface ListRow {
  id: string;
  favorite: boolean;
  shared: boolean;
  ts: number;
  [key: string]: unknown;
}

export type Tab = "all" | "personal" | "shared";

/** A random UUID, or "<ms>-<random below 1,000,000>" where the page has none. */
export function newId(
  now: number,
  uuid: (() => string) | null = globalThis.crypto?.randomUUID?.bind(globalThis.crypto) ?? null,
  random: () => number = Math.random,
): string {
  if (typeof uuid === "function") return uuid();
  return `${now}-${Math.floor(random() * 1_000_000)}`;
}

/** Another row (a different id) whose key text equals `text`, trimmed, ignoring letter case. */
export function isDuplicate<R extends ListRow>(rows: readonly R[], key: (r: R) => string, text: string, ownId?: string): boolean {
  const t = text.trim().toLowerCase();
  return rows.some((r) => r.id !== ownId && key(r).trim().toLowerCase() === t);
}

/** The texts of `texts` that are duplicates in `rows`: one pass over a long list. */
export function takenOf<R extends ListRow>(rows: readonly R[], key: (r: R) => string, texts: readonly string[]): Set<string> {
  const wanted = new Map(texts.map((t) => [t.trim().toLowerCase(), t]));
  const taken = new Set<string>();
  for (const r of rows) {
    const hit = wanted.get(key(r).trim().toLowerCase());
    if (hit !== undefined) taken.add(hit);
  }
  return taken;
}

/** Favourites first, then newer first. */
export function ordered<R extends ListRow>(rows: readonly R[]): R[] {
  return [...rows].sort((a, b) => Number(b.favorite) - Number(a.favorite) || b.ts - a.ts);
}

/** The rows of a tab whose shown text contains the trimmed search, ignoring case. */
export function visible<R extends ListRow>(rows: readonly R[], tab: Tab, search: string, shown: (r: R) => string): R[] {
  const q = search.trim().toLowerCase();
  return ordered(rows).filter(
    (r) =>
      (tab === "all" || (tab === "shared") === r.shared) && (q === "" || shown(r).toLowerCase().includes(q)),
  );
}

export interface ShareHints {
  signIn: string;
  cloud: string;
  team: string;
}

/** The hint after sharing, from the `diagnose` answer; null clears it. */
export function shareHint(diagnosis: unknown, hints: ShareHints): string | null {
  const d = obj(diagnosis);
  if (d.signedIn !== true) return hints.signIn;
  if (d.storageMode !== "cloud") return hints.cloud;
  if (d.hasOrg !== true) return hints.team;
  return null;
}

export interface ListState<R> {
  rows: R[];
  hint: string | null;
}

export interface ListDeps<R> {
  call: Call;
  /** Reads one row of the reply; null drops it. */
  read(v: unknown): R | null;
  load: "get_dictionary" | "get_snippets";
  save: "set_dictionary" | "set_snippets";
  hints: ShareHints;
  /** Runs a save; the views send it after the change is painted. Default: at once. */
  later?: (fn: () => void) => void;
}

/**
 * Runs `fn` in a task of its own, after the current one (and the render it
 * queued) has ended, so serialising a long list does not hold up the paint.
 */
export function afterPaint(fn: () => void): void {
  if (typeof MessageChannel !== "function") {
    setTimeout(fn, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}

export class ListController<R extends ListRow> {
  readonly store: Store<ListState<R>>;
  /** The rows as the program last had them: what a save is compared with. */
  private base: R[] = [];
  private live = false;
  private loads = 0;

  constructor(private readonly deps: ListDeps<R>) {
    this.store = new Store<ListState<R>>({ rows: [], hint: null });
  }

  get rows(): R[] {
    return this.store.get().rows;
  }

  start(): void {
    this.live = true;
    this.reload();
  }

  stop(): void {
    this.live = false;
  }

  /** Loads the list; a reply that is not a list counts as empty. */
  reload(): void {
    const n = ++this.loads;
    this.deps.call(this.deps.load).then(
      (reply) => {
        if (!this.live || n !== this.loads) return;
        const rows = (Array.isArray(reply) ? reply : []).map(this.deps.read).filter((r): r is R => r !== null);
        this.base = rows;
        this.patch({ rows });
      },
      () => {},
    );
  }

  private patch(p: Partial<ListState<R>>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  /** Shows `rows` and sends them whole; a failure is ignored. */
  private replace(rows: R[]): void {
    this.patch({ rows });
    const base = this.base;
    const send = () =>
      this.deps.call(this.deps.save, { entries: rows, base }).then(
        () => {
          // What was sent is what the program now holds of these rows.
          if (this.base === base) this.base = rows;
        },
        () => {},
      );
    (this.deps.later ?? ((fn) => fn()))(send);
  }

  /** A known id is replaced in place; a new row goes to the front. */
  saveRow(row: R): void {
    const rows = this.rows;
    const i = rows.findIndex((r) => r.id === row.id);
    this.replace(i >= 0 ? rows.map((r, k) => (k === i ? row : r)) : [row, ...rows]);
  }

  remove(id: string): void {
    this.replace(this.rows.filter((r) => r.id !== id));
  }

  toggleFavorite(id: string): void {
    this.replace(this.rows.map((r) => (r.id === id ? { ...r, favorite: !r.favorite } : r)));
  }

  /** Flips shared; when a row becomes shared, asks `diagnose` for the hint. */
  toggleShared(id: string): void {
    const row = this.rows.find((r) => r.id === id);
    if (!row) return;
    const shared = !row.shared;
    this.replace(this.rows.map((r) => (r.id === id ? { ...r, shared } : r)));
    if (!shared) return;
    this.deps.call("diagnose").then(
      (d) => this.live && this.patch({ hint: shareHint(d, this.deps.hints) }),
      () => {},
    );
  }

  closeHint(): void {
    this.patch({ hint: null });
  }
}
