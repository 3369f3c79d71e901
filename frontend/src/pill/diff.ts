// What polishing changed in a take, word by word: a longest common
// subsequence over the words of the raw and the polished text.

export type TokenKind = "same" | "deleted" | "added";

export interface Token {
  kind: TokenKind;
  text: string;
}

export function words(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== "");
}

/**
 * The word tokens that turn `raw` into `polished`. Words compare exactly (case
 * counts); where both a deletion and an addition keep the longest common run,
 * the deletion comes first.
 */
export function wordDiff(raw: string, polished: string): Token[] {
  const a = words(raw);
  const b = words(polished);
  const n = a.length;
  const m = b.length;
  // lcs[i][j]: length of the longest common subsequence of a[i..] and b[j..].
  const lcs: Uint32Array[] = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    const row = lcs[i]!;
    const below = lcs[i + 1]!;
    for (let j = m - 1; j >= 0; j--) {
      row[j] = a[i] === b[j] ? below[j + 1]! + 1 : Math.max(below[j]!, row[j + 1]!);
    }
  }

  const out: Token[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ kind: "same", text: a[i]! });
      i++;
      j++;
    } else if (lcs[i + 1]![j]! >= lcs[i]![j + 1]!) {
      out.push({ kind: "deleted", text: a[i]! });
      i++;
    } else {
      out.push({ kind: "added", text: b[j]! });
      j++;
    }
  }
  for (; i < n; i++) out.push({ kind: "deleted", text: a[i]! });
  for (; j < m; j++) out.push({ kind: "added", text: b[j]! });
  return out;
}

/** The number of maximal runs of changed tokens: a replaced phrase counts once. */
export function changeCount(tokens: readonly Token[]): number {
  let count = 0;
  let inRun = false;
  for (const t of tokens) {
    const changed = t.kind !== "same";
    if (changed && !inRun) count++;
    inRun = changed;
  }
  return count;
}

/** Neighbouring tokens of the same kind joined by a space, for display. */
export function joinRuns(tokens: readonly Token[]): Token[] {
  const out: Token[] = [];
  for (const t of tokens) {
    const last = out[out.length - 1];
    if (last && last.kind === t.kind) last.text += " " + t.text;
    else out.push({ kind: t.kind, text: t.text });
  }
  return out;
}
