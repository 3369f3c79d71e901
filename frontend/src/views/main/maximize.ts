// A double click on the top strip toggles maximizing, at most once in 400 ms,
// so that a quick second double click does not undo the first.

import type { Clock } from "../../clock";

export const MAXIMIZE_GAP_MS = 400;

export function maximizeOnDoubleClick(
  clock: Clock,
  toggle: () => unknown,
): (e: { button: number; target?: EventTarget | null }) => void {
  let last: number | null = null;
  return (e) => {
    if (e.button !== 0) return;
    // A quick double press of a button in the strip is not a double click on the strip.
    if ((e.target as Element | null)?.closest?.("button")) return;
    const now = clock.now();
    if (last !== null && now - last < MAXIMIZE_GAP_MS) return;
    last = now;
    toggle();
  };
}
