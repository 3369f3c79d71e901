// Snippet entries as the view reads and saves them, and the dialog's checks.

import { isObj } from "../../../bridge/read";
import { isDuplicate, newId, type ListRow } from "../lists/model";

export interface SnippetRow extends ListRow {
  trigger: string;
  expansion: string;
}

/** One row of `get_snippets`; every field it has is kept as received. */
export function readSnippetRow(v: unknown): SnippetRow | null {
  if (!isObj(v) || typeof v.id !== "string" || typeof v.trigger !== "string") return null;
  return {
    ...v,
    id: v.id,
    trigger: v.trigger,
    expansion: typeof v.expansion === "string" ? v.expansion : "",
    favorite: v.favorite === true,
    shared: v.shared === true,
    ts: typeof v.ts === "number" ? v.ts : 0,
  };
}

export const snippetKey = (r: SnippetRow) => r.trigger;
export const snippetShown = (r: SnippetRow) => `${r.trigger} ${r.expansion}`;

/** The address of the "my email" starter: a reserved example domain, so it reaches no one. */
export const PLACEHOLDER_EMAIL = "you@example.com";

export const STARTER_SNIPPETS: ReadonlyArray<readonly [trigger: string, expansion: string]> = [
  ["my email", PLACEHOLDER_EMAIL],
  ["intro email", "Hey, would love to find some time to chat later this week."],
  ["rewrite prompt", "Rewrite this to be more concise and clear."],
];

export interface SnippetDraft {
  shared: boolean;
  trigger: string;
  expansion: string;
}

export function draftOf(r: SnippetRow | null): SnippetDraft {
  return { shared: r?.shared ?? false, trigger: r?.trigger ?? "", expansion: r?.expansion ?? "" };
}

/** The saved entry (trigger trimmed, expansion as typed), or the message that stops the save. */
export function checkSnippet(
  rows: readonly SnippetRow[],
  editing: SnippetRow | null,
  d: SnippetDraft,
  now: number,
  id: () => string,
): { row: SnippetRow } | { message: string } {
  const trigger = d.trigger.trim();
  if (trigger === "") return { message: "Enter a trigger word." };
  if (d.expansion.trim() === "") return { message: "Enter the text it should expand to." };
  if (isDuplicate(rows, snippetKey, trigger, editing?.id)) return { message: `“${trigger}” is already a snippet.` };
  return {
    row: {
      id: editing?.id ?? id(),
      trigger,
      expansion: d.expansion,
      favorite: editing?.favorite ?? false,
      shared: d.shared,
      ts: editing?.ts ?? now,
    },
  };
}

export function starterSnippet(trigger: string, expansion: string, now: number, id: string = newId(now)): SnippetRow {
  return { id, trigger, expansion, favorite: false, shared: false, ts: now };
}
