// Moving a window by dragging one of its elements: a press of the first
// button on a drag region (and not on a control inside it) asks the program
// to start moving the window with the pointer.

import { invoke } from "./ipc";

const CONTROLS = "button, a, input, select, textarea, label, [data-no-drag]";

export function startWindowDrag(e: MouseEvent): void {
  if (e.button !== 0) return;
  const target = e.target as Element | null;
  if (target?.closest?.(CONTROLS)) return;
  invoke("plugin:window|start_dragging").catch(() => {});
}
