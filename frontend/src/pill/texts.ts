// The words the dictation pill shows, chosen from its state.

export interface Classification {
  intent: string;
  reason: string;
  confidence: number;
  source: string;
}

/** The label beside the spinner while a take is being transcribed or polished. */
export function busyLabel(state: string, detail: string): string {
  if (state === "transcribing") return "Transcribing";
  switch (detail) {
    case "correcting":
      return "Correcting";
    case "rewriting":
      return "Rewriting";
    case "regenerating":
      return "Regenerating";
    case "tidy":
      return "Tidying";
    case "":
      return "Polishing";
    default:
      return "Using " + capitalise(detail);
  }
}

function capitalise(text: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return head.toUpperCase() + text.slice(head.length);
}

export const NOISE_TEXT = "I only heard background noise — try speaking a little closer.";
export const SILENCE_TEXT = "Try to speak something — I couldn’t hear anything.";

export function noSpeechText(detail: string): string {
  return detail === "noise" ? NOISE_TEXT : SILENCE_TEXT;
}

const LANES: Record<string, string> = {
  write: "Typing it",
  execute: "Action",
  mixed: "Gather + write",
  control: "Undo",
  memory: "Remember",
};

/** The badge of a lane, or nothing for a lane this view does not know. */
export function laneLabel(intent: string): string | undefined {
  return Object.hasOwn(LANES, intent) ? LANES[intent] : undefined;
}

/** "reason · 87% via model" */
export function laneTooltip(c: Classification): string {
  return `${c.reason} · ${Math.round(c.confidence * 100)}% via ${c.source}`;
}

/** "1 Change", "2 Changes". */
export function changesHead(count: number): string {
  return `${count} Change${count === 1 ? "" : "s"}`;
}

export function languageOfferTitle(name: string): string {
  return `Dictating in ${name}?`;
}

export const LANGUAGE_OFFER_SUBTITLE = "Add it so CorvoLin expects it — you can keep the others.";

export const MIC_OFFER_TITLE = "New microphone detected";

export function micOfferSubtitle(name: string, current: string): string {
  return `Switch to “${name}”?` + (current !== "" ? ` Currently using ${current}.` : "");
}

export const NO_LANGUAGES_TEXT = "No languages picked — CorvoLin detects whatever you speak.";
