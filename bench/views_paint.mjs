#!/usr/bin/env node
// First paint of the main window's shell, with the home view and its history
// list, next to the dictation pill's, in
// Debian's Chromium with a stand-in bridge that answers every command at once
// (a signed-in user past onboarding with 500 history entries). Each view is
// loaded 20 times in turns; a load's figure is the time from the start of
// navigation to the first frame after the view's root element is in the page.
// Goal: the shell's median within 1.5 times the pill's. One run; prints JSON
// and exits 1 when the goal is missed.
//
//   node bench/views_paint.mjs [--loads N]
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'frontend');
const require = createRequire(join(root, 'package.json'));
const { build } = await import(require.resolve('vite'));
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const GOAL = 1.5;
const loadsArg = process.argv.indexOf('--loads');
const LOADS = loadsArg > 0 ? Number(process.argv[loadsArg + 1]) : 20;

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff' };

const history = Array.from({ length: 500 }, (_, i) => ({
  id: `${1_700_000_000_000 + i}-0`, ts: 1_700_000_000_000 + i * 60_000, raw: `take ${i} as it was spoken`,
  polished: `Take ${i}, as it was spoken.`, app: 'Editor', profile: 'docs', updated_at: 0, rev: 1, deleted: false, dirty: false,
}));
const answers = {
  onboarding_state: { needed: false, signed_in: true },
  get_auth: { user: { id: 'u1', name: 'Bench User', email: 'bench@example.test', picture: '' } },
  get_history: history,
  get_settings: { hotkeys: { dictate: 'fn', command: 'none', edit: 'none', handsfree: 'none' } },
  get_languages: [['en', 'English']],
};

function bridgeScript(label) {
  return `(() => {
  const answers = ${JSON.stringify(answers)};
  let id = 0;
  window.__CORVOLIN_IPC__ = {
    label: ${JSON.stringify(label)},
    invoke(cmd) { return Promise.resolve(cmd === 'plugin:event|listen' ? ++id : (answers[cmd] ?? null)); },
    subscribe() { return () => {}; },
    channel() { return { id: ++id, close() {} }; },
  };
})();`;
}

// Resolves in the page with the time of the first frame after `selector` exists.
const PAINTED = (selector) => new Promise((resolve) => {
  const frame = () => requestAnimationFrame(() => resolve(performance.now()));
  if (document.querySelector(selector)) return frame();
  const obs = new MutationObserver(() => {
    if (!document.querySelector(selector)) return;
    obs.disconnect();
    frame();
  });
  obs.observe(document, { childList: true, subtree: true });
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

if (!existsSync(CHROMIUM)) {
  console.error(`${CHROMIUM} is missing (scripts/setup.sh installs chromium)`);
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), 'corvolin-paint-'));
const dist = join(work, 'dist');
let server;
let browser;
try {
  await build({ root, configFile: join(root, 'vite.config.ts'), logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const file = normalize(join(dist, path === '/' ? '/index.html' : path));
    if (!file.startsWith(dist + '/') || !existsSync(file) || !statSync(file).isFile()) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });

  const views = [
    { name: 'pill', label: 'pill', selector: '.pill', viewport: { width: 480, height: 260 } },
    // The shell counts as painted once the home view is in it.
    { name: 'shell', label: 'main', selector: '.shell [data-section="home"]', viewport: { width: 1120, height: 760 } },
  ];
  const times = { pill: [], shell: [] };
  const contexts = {};
  for (const v of views) {
    const context = await browser.newContext({ viewport: v.viewport });
    await context.route('**/*', (route) => (route.request().url().startsWith(origin + '/') ? route.continue() : route.abort()));
    await context.addInitScript(bridgeScript(v.label));
    contexts[v.name] = context;
  }
  // One warm-up load each (the browser's own start), then the loads in turns.
  for (let i = -1; i < LOADS; i++) {
    for (const v of views) {
      const page = await contexts[v.name].newPage();
      await page.goto(`${origin}/index.html`, { waitUntil: 'commit' });
      const t = await page.evaluate(PAINTED, v.selector);
      if (i >= 0) times[v.name].push(t);
      await page.close();
    }
  }
  const pill = median(times.pill);
  const shell = median(times.shell);
  const ratio = shell / pill;
  console.log(JSON.stringify({ loads: LOADS, pill_ms: +pill.toFixed(1), shell_ms: +shell.toFixed(1), ratio: +ratio.toFixed(2), goal: GOAL, met: ratio <= GOAL }));
  process.exitCode = ratio <= GOAL ? 0 : 1;
} finally {
  await browser?.close();
  await new Promise((r) => (server ? server.close(() => r()) : r()));
  rmSync(work, { recursive: true, force: true });
}
