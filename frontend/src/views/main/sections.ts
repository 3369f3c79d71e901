// The sections of the main window, each loaded the first time it is shown.

import type { ComponentType } from "preact";
import { lazyView } from "../../lazy";
import type { SharedStores } from "../../shared";
import type { NavId, SettingsPanel } from "./model";
// Home is the first section shown: it comes with the window's own code rather
// than one more fetch after the shell.
import HomeView from "./home/view";

export interface SectionProps {
  stores: SharedStores;
  /** The dictionary and snippets views open the settings dialog at its Team panel. */
  openSettings: (panel: SettingsPanel) => void;
}

export const SECTIONS: Record<NavId, ComponentType<SectionProps>> = {
  home: HomeView,
  dictionary: lazyView(() => import("./dictionary/view")),
  snippets: lazyView(() => import("./snippets/view")),
  style: lazyView(() => import("./style/view")),
  corvonote: lazyView(() => import("./corvonote/view")),
  connectors: lazyView(() => import("./connectors/view")),
};

export const Onboarding = lazyView(() => import("./onboarding/view"));
export const SettingsDialog = lazyView(() => import("./settings/view"));
