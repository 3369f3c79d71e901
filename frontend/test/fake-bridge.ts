// A stand-in for the object the native side injects into every web view.

export interface Call {
  cmd: string;
  args: unknown;
}

export class FakeBridge {
  label?: string;
  calls: Call[] = [];
  private subscribers: Array<(event: string, payload: unknown) => void> = [];
  private pending: Array<{ call: Call; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  private nextListenerId = 1;
  /** When true, invoke calls stay pending until settled by the test. */
  hold = false;
  /** Answers for commands, by name; a function gets the arguments. */
  answers: Record<string, unknown> = {};

  constructor(label?: string) {
    this.label = label;
  }

  invoke = (cmd: string, args: unknown): Promise<unknown> => {
    const call = { cmd, args };
    this.calls.push(call);
    if (this.hold) {
      return new Promise((resolve, reject) => this.pending.push({ call, resolve, reject }));
    }
    return this.answer(call);
  };

  private answer(call: Call): Promise<unknown> {
    if (call.cmd === "plugin:event|listen") return Promise.resolve(this.nextListenerId++);
    if (!(call.cmd in this.answers)) return Promise.reject(`unknown command ${call.cmd}`);
    const a = this.answers[call.cmd];
    return Promise.resolve(typeof a === "function" ? (a as (x: unknown) => unknown)(call.args) : a);
  }

  /** Settles the oldest held call as the bridge would have. */
  release(): Promise<void> {
    const p = this.pending.shift();
    if (!p) throw new Error("no pending call");
    this.answer(p.call).then(p.resolve, p.reject);
    return flush();
  }

  private channels = new Map<number, (message: unknown) => void>();
  private nextChannelId = 1;

  /** A per-call channel, as the updater's download uses for its progress. */
  channel = (fn: (message: unknown) => void): { id: number; close(): void } => {
    const id = this.nextChannelId++;
    this.channels.set(id, fn);
    return { id, close: () => this.channels.delete(id) };
  };

  /** The program speaking on the channel whose id is `id`. */
  send(id: number, message: unknown): void {
    const fn = this.channels.get(id);
    if (!fn) throw new Error(`no open channel ${id}`);
    fn(message);
  }

  openChannels(): number {
    return this.channels.size;
  }

  subscribe = (fn: (event: string, payload: unknown) => void): (() => void) => {
    this.subscribers.push(fn);
    return () => {
      this.subscribers = this.subscribers.filter((f) => f !== fn);
    };
  };

  /** The native side delivering one event to this window. */
  deliver(event: string, payload: unknown): void {
    for (const fn of this.subscribers) fn(event, payload);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function installBridge(bridge: FakeBridge | undefined): void {
  const g = globalThis as { __CORVOLIN_IPC__?: unknown };
  if (bridge) g.__CORVOLIN_IPC__ = bridge;
  else delete g.__CORVOLIN_IPC__;
}

/** Lets every settled promise run its continuations. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setImmediate(r));
}
