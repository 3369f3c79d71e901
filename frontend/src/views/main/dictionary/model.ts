// Dictionary entries as the view reads and saves them, and the dialog's
// checks.

import { isObj } from "../../../bridge/read";
import { isDuplicate, newId, type ListRow } from "../lists/model";

export interface DictRow extends ListRow {
  word: string;
  replacement: string | null;
}

/** One row of `get_dictionary`; every field it has is kept as received. */
export function readDictRow(v: unknown): DictRow | null {
  if (!isObj(v) || typeof v.id !== "string" || typeof v.word !== "string") return null;
  return {
    ...v,
    id: v.id,
    word: v.word,
    replacement: typeof v.replacement === "string" ? v.replacement : null,
    favorite: v.favorite === true,
    shared: v.shared === true,
    ts: typeof v.ts === "number" ? v.ts : 0,
  };
}

export const dictKey = (r: DictRow) => r.word;

/** The word, or the word, " → " and the replacement. */
export const dictShown = (r: DictRow) => (r.replacement === null ? r.word : `${r.word} → ${r.replacement}`);

export const STARTER_WORDS = ["CorvoLin", "Kubernetes", "PostgreSQL", "Figma"] as const;

export interface DictDraft {
  correction: boolean;
  shared: boolean;
  word: string;
  replacement: string;
}

export function draftOf(r: DictRow | null): DictDraft {
  return {
    correction: r !== null && r.replacement !== null,
    shared: r?.shared ?? false,
    word: r?.word ?? "",
    replacement: r?.replacement ?? "",
  };
}

/**
 * The saved entry, or the message that stops the save. `editing` is the row
 * being edited (null for a new one); only the six fields of an entry are sent
 * for a row saved from the dialog.
 */
export function checkDict(
  rows: readonly DictRow[],
  editing: DictRow | null,
  d: DictDraft,
  now: number,
  id: () => string,
): { row: DictRow } | { message: string } {
  const word = d.word.trim();
  const replacement = d.replacement.trim();
  if (word === "") return { message: d.correction ? "Enter the misspelling." : "Enter a word." };
  if (d.correction && replacement === "") return { message: "Enter the correct spelling." };
  if (isDuplicate(rows, dictKey, word, editing?.id)) return { message: `“${word}” is already in your dictionary.` };
  return {
    row: {
      id: editing?.id ?? id(),
      word,
      replacement: d.correction ? replacement : null,
      favorite: editing?.favorite ?? false,
      shared: d.shared,
      ts: editing?.ts ?? now,
    },
  };
}

/** A starter chip's word as a new plain entry. */
export function starterRow(word: string, now: number, id: string = newId(now)): DictRow {
  return { id, word, replacement: null, favorite: false, shared: false, ts: now };
}
