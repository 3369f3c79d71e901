// What several views of the main window read: the session, the dictation
// history and the settings. One instance per page; tests make their own.

import { Store } from "./store";
import type { HistoryEntry, User } from "./bridge/commands";

export interface Session {
  /** The first answer about the session has come. */
  known: boolean;
  signedIn: boolean;
  user: User | null;
}

export interface SharedStores {
  session: Store<Session>;
  history: Store<HistoryEntry[]>;
  /** The settings record as `get_settings` answers it; null until read. */
  settings: Store<unknown>;
}

export function createSharedStores(): SharedStores {
  return {
    session: new Store<Session>({ known: false, signedIn: false, user: null }),
    history: new Store<HistoryEntry[]>([]),
    settings: new Store<unknown>(null),
  };
}

export const shared: SharedStores = createSharedStores();
