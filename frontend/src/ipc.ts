// The page's only road to the main program: named commands and global events,
// carried by the bridge object the native side injects into every web view.

export type Unlisten = () => void;

/** The object the native side defines at document start in every window. */
export interface Bridge {
  label?: string;
  invoke(cmd: string, args: unknown): Promise<unknown>;
  subscribe(fn: (event: string, payload: unknown) => void): () => void;
  /**
   * Opens a channel for the messages of one call (a download's progress): the
   * id goes with the call's arguments, `fn` hears each message.
   */
  channel?(fn: (message: unknown) => void): { id: number | string; close(): void };
}

const NO_BRIDGE =
  "the CorvoLin bridge is not available: this page only works inside a CorvoLin window";

function bridge(): Bridge | undefined {
  const b = (globalThis as { __CORVOLIN_IPC__?: Bridge }).__CORVOLIN_IPC__;
  return b && typeof b.invoke === "function" ? b : undefined;
}

/**
 * Calls a named command (or a framework command "plugin:NAME|COMMAND") with one
 * object of camelCase arguments. Resolves with the JSON answer, rejects with the
 * error text.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return Promise.resolve(b.invoke(cmd, args ?? {})) as Promise<T>;
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// One subscription to the bridge per page; events are routed by name to the
// handlers whose registration with the program has finished.
type Route = { handler: (payload: unknown) => void };
const routes = new Map<string, Set<Route>>();
let subscribedTo: Bridge | undefined;

function ensureSubscribed(b: Bridge): void {
  if (subscribedTo === b) return;
  subscribedTo = b;
  b.subscribe((event, payload) => {
    const set = routes.get(event);
    if (!set) return;
    // A handler may unlisten (itself or others) while we walk the set.
    for (const route of [...set]) {
      if (!set.has(route)) continue;
      try {
        route.handler(payload);
      } catch (e) {
        console.error(`[ipc] handler of "${event}" failed: ${String(e)}`);
      }
    }
  });
}

/**
 * Registers a handler for a global event and resolves with the function that
 * removes it. Aborting `signal` removes the handler too, also while the
 * registration is still on its way: a registration that finishes after the
 * abort is taken back at once and its handler is never called.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  signal?: AbortSignal,
): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  ensureSubscribed(b);
  const eventId = await invoke<number>("plugin:event|listen", { event });

  const route: Route = { handler: handler as (payload: unknown) => void };
  let done = false;
  const unlisten: Unlisten = () => {
    if (done) return;
    done = true;
    signal?.removeEventListener("abort", unlisten);
    const set = routes.get(event);
    if (set) {
      set.delete(route);
      if (set.size === 0) routes.delete(event);
    }
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };

  if (signal?.aborted) {
    unlisten();
    return unlisten;
  }
  let set = routes.get(event);
  if (!set) routes.set(event, (set = new Set()));
  set.add(route);
  signal?.addEventListener("abort", unlisten, { once: true });
  return unlisten;
}

/**
 * A channel for one call's own messages; `id` goes in the call's arguments.
 * Without a bridge that offers channels, `id` is -1 and nothing arrives.
 */
export function openChannel(fn: (message: unknown) => void): { id: number | string; close(): void } {
  const b = bridge();
  if (b && typeof b.channel === "function") return b.channel(fn);
  return { id: -1, close: () => {} };
}

/** Sends a global event to every window that listens for it. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

/**
 * The label of the window the page runs in: the query parameter "window" when
 * present and non-empty, else the label the bridge reports, else "main".
 */
export function currentLabel(search?: string): string {
  let query = search;
  if (query === undefined) {
    try {
      query = (globalThis as { location?: { search?: string } }).location?.search ?? "";
    } catch {
      query = "";
    }
  }
  const fromQuery = new URLSearchParams(query).get("window");
  if (fromQuery) return fromQuery;
  try {
    const label = bridge()?.label;
    if (typeof label === "string" && label !== "") return label;
  } catch {
    // an unreadable label counts as none
  }
  return "main";
}
