// The program's global events the main window hears, by name, each with the
// reader that turns its payload into what the views use. Payloads are outside
// input: a reader never throws and fills a missing field with its empty value.

import { listen } from "../ipc";
import { isObj, obj, text } from "./read";
import type { User } from "./commands";

/** A user record from `get_auth` or "auth:signed-in"; null when there is none. */
export function readUser(v: unknown): User | null {
  if (!isObj(v)) return null;
  return { id: text(v.id), name: text(v.name), email: text(v.email), picture: text(v.picture) };
}

export interface MeetingInfo {
  bundleId: string;
  appName: string;
}

export function readMeeting(v: unknown): MeetingInfo | null {
  const o = obj(v);
  if (typeof o.bundle_id !== "string") return null;
  return { bundleId: o.bundle_id, appName: text(o.app_name) };
}

const none = (): null => null;

export const EVENTS = {
  "auth:expired": none,
  "auth:signed-in": (p: unknown) => ({ user: readUser(obj(p).user) }),
  "auth:signin-failed": (p: unknown) => ({ message: text(obj(p).message) }),
  "dictionary:updated": none,
  "connector:oauth": (p: unknown) => ({
    connector: text(obj(p).connector),
    ok: obj(p).ok === true,
    message: text(obj(p).message),
  }),
  "history:updated": none,
  "identity:changed": none,
  "meeting:detected": readMeeting,
  "meeting:ended": none,
  "meeting:open-notetaker": none,
  "snippets:updated": none,
  "sync:done": none,
  "sync:error": (p: unknown) => (typeof p === "string" ? p : JSON.stringify(p ?? null)),
  "pill:open": (p: unknown) => ({ where: text(obj(p).where) }),
  // The notetaker reads these payloads field by field itself.
  "notes:analysis": obj,
  "notes:asr": obj,
  "notes:diarized": obj,
  "notes:speakers": none,
  "notes:stopped": none,
  "notes:summary": obj,
  "notes:synced": none,
  "notes:sysaudio": obj,
  "notes:updated": none,
} as const;

export type EventName = keyof typeof EVENTS;
export type PayloadOf<E extends EventName> = ReturnType<(typeof EVENTS)[E]>;

/** Hears `name` until `signal` aborts; the handler gets the read payload. */
export function on<E extends EventName>(
  name: E,
  handler: (payload: PayloadOf<E>) => void,
  signal: AbortSignal,
): Promise<unknown> {
  const read = EVENTS[name] as (p: unknown) => PayloadOf<E>;
  return listen(name, (p) => handler(read(p)), signal).catch(() => {});
}
