// What the browser benchmarks share: the front end built once, served on the
// loopback interface, and Debian's Chromium launched headless; `median`.
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'frontend');
const require = createRequire(join(root, 'package.json'));

const CHROMIUM = '/usr/bin/chromium';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff' };

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Builds and serves the page, launches the browser, runs `body({ origin, browser })`, then cleans up. */
export async function withPages(body) {
  if (!existsSync(CHROMIUM)) {
    console.error(`${CHROMIUM} is missing (scripts/setup.sh installs chromium)`);
    process.exit(2);
  }
  const { build } = await import(require.resolve('vite'));
  const { chromium } = require('playwright-core');
  const work = mkdtempSync(join(tmpdir(), 'corvolin-bench-'));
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
    await body({ origin, browser });
  } finally {
    await browser?.close();
    await new Promise((r) => (server ? server.close(() => r()) : r()));
    rmSync(work, { recursive: true, force: true });
  }
}
