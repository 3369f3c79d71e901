// The framework's own commands the main window uses: the window, the updater
// and the process plugins.

import { invoke, openChannel } from "../ipc";
import { obj, text, num } from "./read";

export const windowPlugin = {
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen").then((v) => v === true),
  setFullscreen: (value: boolean) => invoke<void>("plugin:window|set_fullscreen", { value }),
  toggleMaximize: () => invoke<void>("plugin:window|toggle_maximize"),
};

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

/** The updater's progress, one message per step of a download. */
export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export function readDownloadEvent(v: unknown): DownloadEvent | null {
  const o = obj(v);
  const data = obj(o.data);
  switch (o.event) {
    case "Started":
      return {
        event: "Started",
        contentLength: typeof data.contentLength === "number" ? data.contentLength : null,
      };
    case "Progress":
      return { event: "Progress", chunkLength: num(data.chunkLength) };
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}

export const updaterPlugin = {
  /** The offered update, or null when there is none newer. */
  check: async (): Promise<UpdateInfo | null> => {
    const v = await invoke<unknown>("plugin:updater|check");
    if (v === null || v === undefined) return null;
    const o = obj(v);
    if (typeof o.version !== "string" || o.version === "") return null;
    return { version: o.version, currentVersion: text(o.currentVersion), date: text(o.date), body: text(o.body) };
  },
  /** Downloads and installs the offered update; progress arrives on a channel of this call alone. */
  downloadAndInstall: async (onEvent: (e: DownloadEvent) => void): Promise<void> => {
    const channel = openChannel((m) => {
      const e = readDownloadEvent(m);
      if (e) onEvent(e);
    });
    try {
      await invoke<void>("plugin:updater|download_and_install", { onEvent: channel.id });
    } finally {
      channel.close();
    }
  },
};

export const appPlugin = {
  version: () => invoke<unknown>("plugin:app|version").then((v) => (typeof v === "string" ? v : "")),
};

export const processPlugin = {
  restart: () => invoke<void>("plugin:process|restart"),
};
