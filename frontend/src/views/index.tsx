// The view of each window, chosen by its label. The main window and the
// meeting pill still show stand-ins that name their window.

import type { ComponentType } from "preact";
import { PillView } from "./pill";

export type ViewName = "main" | "meetingpill" | "pill";

/** "main" and "meetingpill" have views of their own; every other label is the dictation pill. */
export function viewNameFor(label: string): ViewName {
  return label === "main" || label === "meetingpill" ? label : "pill";
}

function MainView() {
  return (
    <div class="view view-main" data-view="main">
      main
    </div>
  );
}

function MeetingPillView() {
  return (
    <div class="view view-pill" data-view="meetingpill">
      meetingpill
    </div>
  );
}

const VIEWS: Record<ViewName, ComponentType> = {
  main: MainView,
  pill: PillView,
  meetingpill: MeetingPillView,
};

export function viewFor(label: string): ComponentType {
  return VIEWS[viewNameFor(label)];
}
