// Builds the page once, serves it on the loopback interface and opens it in
// Debian's Chromium with a fake bridge in place of the program: a reply table
// per command, a log of every call, and a way to deliver the program's events.
// Time in the page is Playwright's fake clock, paused: timers run only when a
// test moves the clock.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const root = join(dirname(fileURLToPath(import.meta.url)), "..");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

/** What a command answers: a value, an error text, or nothing until the test releases it. */
export type Reply = { value: unknown } | { error: string } | { hold: true };

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface OpenOptions {
  label?: string;
  search?: string;
  viewport?: { width: number; height: number };
  replies?: Record<string, Reply>;
  /** Local storage entries set before the page's own script runs. */
  storage?: Record<string, string>;
  /** Script text run before the page's own, after the fake bridge (stubs of browser interfaces). */
  initScript?: string;
  /** The page clock's start (ms since the epoch); it pauses a minute later. */
  time?: number;
}

export class ViewPage {
  readonly problems: string[] = [];
  constructor(
    readonly page: Page,
    private readonly context: BrowserContext,
  ) {
    page.on("pageerror", (e) => this.problems.push(`page error: ${e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error") this.problems.push(`console: ${m.text()}`);
    });
  }

  /** Every command the page called, in order (the event plugin's own calls left out). */
  async calls(cmd?: string): Promise<Call[]> {
    const all = await this.page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
    return all.filter((c) => (cmd ? c.cmd === cmd : !c.cmd.startsWith("plugin:event|listen")));
  }

  async clearCalls(): Promise<void> {
    await this.page.evaluate(() => {
      (window as unknown as { __calls: Call[] }).__calls.length = 0;
    });
  }

  /** The program sending one event to this window. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.page.evaluate(
      ([event, payload]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(event, payload),
      [event, payload] as const,
    );
    await this.settle();
  }

  /** Sets what a command answers from now on. */
  async reply(cmd: string, reply: Reply): Promise<void> {
    await this.page.evaluate(
      ([cmd, reply]) => {
        (window as unknown as { __replies: Record<string, unknown> }).__replies[cmd] = reply;
      },
      [cmd, reply] as const,
    );
  }

  /** Settles the oldest held call of `cmd` with `reply`. */
  async release(cmd: string, reply: { value: unknown } | { error: string }): Promise<void> {
    await this.page.evaluate(
      ([cmd, reply]) => {
        const held = (window as unknown as { __held: Record<string, Array<(r: unknown) => void>> }).__held[cmd];
        const settle = held?.shift();
        if (!settle) throw new Error(`no held call of ${cmd}`);
        settle(reply);
      },
      [cmd, reply] as const,
    );
    await this.settle();
  }

  /** Sends `message` on the channel the last call of `cmd` opened (its "onEvent" argument). */
  async channel(cmd: string, message: unknown): Promise<void> {
    const call = (await this.calls(cmd)).at(-1);
    if (!call) throw new Error(`no call of ${cmd}`);
    await this.page.evaluate(
      ([id, message]) => (window as unknown as { __channel: (id: unknown, m: unknown) => void }).__channel(id, message),
      [call.args.onEvent, message] as const,
    );
    await this.settle();
  }

  /** Moves the page's clock forward, running the timers and frames that fall due. */
  async tick(ms: number): Promise<void> {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  /**
   * Lets promise continuations, the renders they cause and the tasks they
   * post run: a view that sends a save in a task of its own after the paint
   * (a message on a channel) has sent it by the time a message posted after
   * it arrives, however busy the machine.
   */
  async settle(): Promise<void> {
    await this.page.evaluate(() => new Promise<void>((r) => queueMicrotask(() => queueMicrotask(r))));
    await this.page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            channel.port1.close();
            resolve();
          };
          channel.port2.postMessage(null);
        }),
    );
  }

  async close(): Promise<void> {
    await this.context.close();
  }
}

/**
 * The fake bridge, as page script text (a function handed to Playwright would
 * carry the helpers the test's own compiler adds to it).
 */
function fakeBridgeScript(init: { label: string; replies: Record<string, Reply>; storage: Record<string, string> }): string {
  return `(() => {
  const init = ${JSON.stringify(init)};
  for (const [k, v] of Object.entries(init.storage)) localStorage.setItem(k, v);
  const calls = [];
  const held = {};
  const subscribers = new Set();
  let listenerId = 0;
  window.__calls = calls;
  window.__replies = Object.assign({}, init.replies);
  window.__held = held;
  window.__emit = function (event, payload) {
    for (const fn of [...subscribers]) fn(event, payload);
  };
  function settle(r) {
    return "error" in r ? Promise.reject(r.error) : Promise.resolve(r.value === undefined ? null : r.value);
  }
  // Per-call channels (an update's download progress): the page opens one,
  // passes its id with the call, and the test speaks on it.
  const channels = new Map();
  let channelId = 0;
  window.__channel = function (id, message) {
    const fn = channels.get(id);
    if (!fn) throw new Error("no open channel " + id);
    fn(message);
  };
  window.__CORVOLIN_IPC__ = {
    label: init.label,
    channel(fn) {
      const id = ++channelId;
      channels.set(id, fn);
      return { id, close: () => channels.delete(id) };
    },
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
      if (cmd === "plugin:event|listen") return Promise.resolve(++listenerId);
      const r = window.__replies[cmd];
      if (!r) return Promise.resolve(null);
      if (r.hold) return new Promise((resolve) => (held[cmd] = held[cmd] || []).push((x) => resolve(settle(x))));
      return settle(r);
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
})();`;
}

export class Harness {
  private work = "";
  private dist = "";
  private server?: Server;
  private browser?: Browser;
  origin = "";
  readonly outsideRequests: string[] = [];

  async start(): Promise<void> {
    assert.ok(
      existsSync(CHROMIUM),
      `${CHROMIUM} is missing: the browser tests need Debian's chromium (scripts/setup.sh installs it)`,
    );
    this.work = mkdtempSync(join(tmpdir(), "corvolin-views-"));
    // The build tree's own front end when the test runner names it (built
    // once for all the page tests), else a build of this checkout's sources.
    const prebuilt = process.env.CORVOLIN_FRONTEND_DIST;
    if (prebuilt && existsSync(join(prebuilt, "index.html"))) {
      this.dist = normalize(prebuilt).replace(/\/+$/, "");
    } else {
      this.dist = join(this.work, "dist");
      await build({
        root,
        configFile: join(root, "vite.config.ts"),
        logLevel: "silent",
        build: { outDir: this.dist, emptyOutDir: true },
      });
    }
    const dist = this.dist;
    this.server = createServer((req, res) => {
      const path = new URL(req.url ?? "/", "http://x").pathname;
      const file = normalize(join(dist, path === "/" ? "/index.html" : path));
      if (!file.startsWith(dist + "/") || !existsSync(file) || !statSync(file).isFile()) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
    if (this.work) rmSync(this.work, { recursive: true, force: true });
  }

  /** Opens the page in a fresh context (its own storage) with the fake bridge and a paused clock. */
  async open(opts: OpenOptions = {}): Promise<ViewPage> {
    const context = await this.browser!.newContext({
      viewport: opts.viewport ?? { width: 480, height: 260 },
      reducedMotion: "reduce",
      locale: "en-US",
      timezoneId: "Europe/Berlin",
    });
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(this.origin + "/")) return route.continue();
      this.outsideRequests.push(url);
      return route.abort();
    });
    await context.addInitScript(
      fakeBridgeScript({ label: opts.label ?? "pill", replies: opts.replies ?? {}, storage: opts.storage ?? {} }),
    );
    if (opts.initScript) await context.addInitScript(opts.initScript);
    const page = await context.newPage();
    const view = new ViewPage(page, context);
    const time = opts.time ?? 1_000_000;
    await page.clock.install({ time });
    await page.clock.pauseAt(time + 60_000);
    await page.goto(`${this.origin}/index.html${opts.search ?? ""}`);
    await page.waitForSelector("#root > [data-view]");
    await view.settle();
    return view;
  }
}
