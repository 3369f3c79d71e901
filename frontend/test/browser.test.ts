// Builds the page and drives it in Debian's Chromium with a fake bridge: the
// view chosen by window label, the document marking, the stylesheet and the
// appearance following the system. Everything it starts it stops again.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join, normalize, extname, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium, type BrowserContext, type Page } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const root = join(dirname(fileURLToPath(import.meta.url)), "..");

let work = "";
let dist = "";
let server: Server | undefined;
let origin = "";
let context: BrowserContext | undefined;
const outsideRequests: string[] = [];

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

before(async () => {
  assert.ok(
    existsSync(CHROMIUM),
    `${CHROMIUM} is missing: the browser test needs Debian's chromium (scripts/setup.sh installs it)`,
  );
  work = mkdtempSync(join(tmpdir(), "corvolin-frontend-"));
  dist = join(work, "dist");
  await build({
    root,
    configFile: join(root, "vite.config.ts"),
    logLevel: "silent",
    build: { outDir: dist, emptyOutDir: true },
  });

  server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const file = normalize(join(dist, path === "/" ? "/index.html" : path));
    if (!file.startsWith(dist + "/") || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // Nothing leaves the loopback server.
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + "/")) return route.continue();
    outsideRequests.push(url);
    return route.abort();
  });
});

after(async () => {
  await context?.close();
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Opens the page in a new tab, with a fake bridge when `label` is given. */
async function open(path: string, label?: string, setup?: () => void): Promise<{ page: Page; problems: string[] }> {
  const page = await context!.newPage();
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  if (label !== undefined) {
    await page.addInitScript((label: string) => {
      const calls: unknown[] = [];
      (window as unknown as Record<string, unknown>).__calls = calls;
      (window as unknown as Record<string, unknown>).__CORVOLIN_IPC__ = {
        label,
        invoke(cmd: string, args: unknown) {
          calls.push({ cmd, args });
          return cmd === "plugin:event|listen" ? Promise.resolve(calls.length) : Promise.resolve(null);
        },
        subscribe() {
          return () => {};
        },
      };
    }, label);
  }
  if (setup) await page.addInitScript(setup);
  await page.goto(origin + path);
  await page.waitForSelector("#root > [data-view]");
  return { page, problems };
}

async function shown(page: Page) {
  return page.evaluate(() => {
    const html = document.documentElement;
    const body = getComputedStyle(document.body);
    return {
      dataWindow: html.getAttribute("data-window"),
      view: document.querySelector("#root > [data-view]")?.getAttribute("data-view"),
      text: document.getElementById("root")!.textContent,
      rootChildren: document.getElementById("root")!.children.length,
      userSelect: getComputedStyle(html).userSelect,
      cursor: getComputedStyle(html).cursor,
      bodyOverflow: body.overflow,
      bodyBackground: body.backgroundColor,
      viewBackground: getComputedStyle(document.querySelector("#root > [data-view]")!).backgroundColor,
    };
  });
}

test("the built page has the shape the program embeds", () => {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  assert.match(html, /^<!doctype html>/i);
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<meta charset="UTF-8" \/>/);
  assert.match(html, /<link rel="icon" type="image\/svg\+xml" href="\/page-icon.svg" \/>/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  assert.match(html, /<title>CorvoLin<\/title>/);
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  assert.equal(scripts.length, 1, "one script");
  assert.match(scripts[0]!, /^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js">$/);
  assert.doesNotMatch(html, /<script\b[^>]*>[^<]+<\/script>/, "no inline script");
  const styles = [...html.matchAll(/<link rel="stylesheet"[^>]*>/g)].map((m) => m[0]);
  assert.equal(styles.length, 1, "one stylesheet");
  assert.match(styles[0]!, /crossorigin href="\/assets\/index-[\w-]{8}\.css"/);
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  assert.ok(existsSync(join(dist, "page-icon.svg")));
  // Fonts come with the stylesheet of the view that uses them, by absolute
  // path, never from elsewhere: the main window's carries its faces, the
  // page's own and the dictation pill's (system font) none.
  const fontUrls = (file: string) =>
    [...readFileSync(join(dist, "assets", file), "utf8").matchAll(/url\(([^)]+)\)/g)].map((m) =>
      m[1]!.replace(/["']/g, ""),
    );
  const sheets = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".css"));
  const sheet = (prefix: string) => sheets.find((f) => f.startsWith(prefix))!;
  assert.equal(fontUrls(styles[0]!.match(/href="\/assets\/([^"]+)"/)![1]!).length, 0);
  assert.equal(fontUrls(sheet("pill-entry-")).length, 0);
  assert.ok(fontUrls(sheet("window-")).length > 20, "the main window's font faces are bundled");
  for (const f of sheets)
    for (const u of fontUrls(f)) assert.ok(u.startsWith("/assets/") || u.startsWith("data:font/"), u);
});

test("in the pill window the dictation pill renders on a transparent page", async () => {
  const { page, problems } = await open("/index.html", "pill");
  const s = await shown(page);
  assert.equal(s.dataWindow, "pill");
  assert.equal(s.view, "pill");
  assert.equal(await page.locator("#root .pill").count(), 1);
  assert.equal(s.rootChildren, 1);
  assert.equal(s.userSelect, "none");
  assert.equal(s.cursor, "default");
  assert.equal(s.bodyOverflow, "hidden");
  assert.equal(s.bodyBackground, "rgba(0, 0, 0, 0)");
  assert.equal(s.viewBackground, "rgba(0, 0, 0, 0)");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the window query parameter wins over the window's own label", async () => {
  const { page, problems } = await open("/index.html?window=meetingpill", "pill");
  const s = await shown(page);
  assert.equal(s.dataWindow, "meetingpill");
  assert.equal(s.view, "meetingpill");
  assert.equal(s.text, "", "no meeting detected: the meeting pill shows nothing");
  assert.equal(s.viewBackground, "rgba(0, 0, 0, 0)");
  assert.deepEqual(problems, []);
  await page.close();
});

test("without a bridge the page is the main window and follows the system theme", async () => {
  const { page, problems } = await open("/", undefined, () => {
    localStorage.setItem("corvolin.appearance", "blue");
  });
  await page.emulateMedia({ colorScheme: "light" });
  const ink = () =>
    page.evaluate(() => ({
      color: getComputedStyle(document.body).color,
      classes: document.documentElement.className,
      scheme: document.documentElement.style.colorScheme,
      font: getComputedStyle(document.body).fontFamily,
    }));
  const light = await ink();
  assert.equal((await shown(page)).dataWindow, "main");
  assert.equal((await shown(page)).view, "main");
  assert.equal(light.classes, "");
  assert.equal(light.scheme, "");
  assert.match(light.font, /^Inter\b/);

  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await ink();
  assert.notEqual(dark.color, light.color, "the ink follows the system without a reload");

  // A stored "dark" forces the theme whatever the system says.
  const second = await open("/", undefined, () => {
    localStorage.setItem("corvolin.appearance", "dark");
  });
  await second.page.emulateMedia({ colorScheme: "light" });
  const forced = await second.page.evaluate(() => ({
    color: getComputedStyle(document.body).color,
    classes: document.documentElement.className,
    scheme: document.documentElement.style.colorScheme,
  }));
  assert.deepEqual(forced, { color: dark.color, classes: "dark", scheme: "dark" });
  assert.deepEqual(second.problems, []);
  await second.page.close();

  // The body font is really there, not a fallback.
  const interLoaded = await page.evaluate(async () => (await document.fonts.load('16px "Inter"')).length > 0);
  assert.ok(interLoaded);
  assert.deepEqual(problems, []);
  await page.close();
});

test("nothing was asked of any address but the loopback server", () => {
  assert.deepEqual(outsideRequests, []);
});
