// The style view's values and its save: a choice is shown at once, then the
// settings record is read afresh and sent back with only auto_cleanup and
// tones replaced, so settings changed elsewhere meanwhile survive.

import type { Call } from "../../../bridge/commands";
import { obj, text } from "../../../bridge/read";
import { Store } from "../../../store";

export const CATEGORIES = ["personal", "work", "email", "other"] as const;
export type Category = (typeof CATEGORIES)[number];
export type StyleTab = Category | "cleanup";

export interface StyleState {
  autoCleanup: string;
  tones: Record<Category, string>;
}

export const DEFAULT_STYLE: StyleState = {
  autoCleanup: "medium",
  tones: { personal: "casual", work: "casual", email: "casual", other: "casual" },
};

/** The view's values from a settings record, over the defaults. */
export function readStyle(settings: unknown): StyleState {
  const s = obj(settings);
  const tones = obj(s.tones);
  const pick = (c: Category) => text(tones[c]) || DEFAULT_STYLE.tones[c];
  return {
    autoCleanup: text(s.auto_cleanup) || DEFAULT_STYLE.autoCleanup,
    tones: { personal: pick("personal"), work: pick("work"), email: pick("email"), other: pick("other") },
  };
}

export class StyleController {
  readonly store = new Store<StyleState>(DEFAULT_STYLE);
  private live = false;

  constructor(private readonly call: Call) {}

  start(): void {
    this.live = true;
    this.call("get_settings").then(
      (s) => this.live && this.store.set(readStyle(s)),
      () => {},
    );
  }

  stop(): void {
    this.live = false;
  }

  choose(tab: StyleTab, value: string): void {
    const cur = this.store.get();
    const next: StyleState =
      tab === "cleanup" ? { ...cur, autoCleanup: value } : { ...cur, tones: { ...cur.tones, [tab]: value } };
    this.store.set(next);
    this.call("get_settings")
      .then((fresh) => {
        const v = this.store.get();
        const settings = { ...obj(fresh), auto_cleanup: v.autoCleanup, tones: { ...v.tones } };
        return this.call("set_settings", { settings });
      })
      .catch(() => {});
  }
}
