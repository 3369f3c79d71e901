// The view of each window, chosen by its label. Each window loads only its
// own view's code, styles and fonts.

import type { ComponentType } from "preact";
import { lazyView } from "../lazy";

export type ViewName = "main" | "meetingpill" | "pill";

/** "main" and "meetingpill" have views of their own; every other label is the dictation pill. */
export function viewNameFor(label: string): ViewName {
  return label === "main" || label === "meetingpill" ? label : "pill";
}

const VIEWS: Record<ViewName, ComponentType> = {
  main: lazyView(() => import("./main/window")),
  pill: lazyView(() => import("./pill-entry")),
  meetingpill: lazyView(() => import("./meeting-pill/entry")),
};

export function viewFor(label: string): ComponentType {
  return VIEWS[viewNameFor(label)];
}
