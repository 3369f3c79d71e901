#!/usr/bin/env node
// The dictionary list with 10,000 entries against one with 1,000, in Debian's
// Chromium with a stand-in bridge that copies every call's arguments as the
// real one does: the section's first paint (from the navigation click to the
// layout of the first rows), a search keystroke and a favourite toggle (each
// from the event to the layout after its render). Goals in the same run: the
// first paint with 10,000 at most 3 times that with 1,000, the keystroke and
// the toggle at most 2 times. Prints JSON and exits 1 when a goal is missed.
//
//   node bench/list_paint.mjs [--rounds N]
import { median, withPages } from './page-bench.mjs';

const GOALS = { paint: 3, search: 2, favorite: 2 };
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 12;

function rows(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: `id-${i}`, word: `term${i} ${i % 7 ? 'alpha' : 'beta'}`, replacement: i % 5 ? null : `Term ${i}`,
    favorite: i % 97 === 0, shared: i % 3 === 0, ts: 1_700_000_000_000 + i * 1000, updated_at: 0, rev: 1,
    deleted: false, dirty: false, source: 'manual', frequency_used: 0, last_used: 0,
  }));
}

function bridgeScript(n) {
  return `(() => {
  const answers = ${JSON.stringify({
    onboarding_state: { needed: false, signed_in: true },
    get_auth: { user: { id: 'u1', name: 'Bench User', email: 'bench@example.test', picture: '' } },
    get_history: [],
    get_dictionary: rows(n),
  })};
  const subscribers = new Set();
  let id = 0;
  window.__CORVOLIN_IPC__ = {
    label: 'main',
    invoke(cmd, args) {
      JSON.stringify(args ?? {}); // the real bridge serialises every call
      return Promise.resolve(cmd === 'plugin:event|listen' ? ++id : (answers[cmd] ?? null));
    },
    subscribe(fn) { subscribers.add(fn); return () => subscribers.delete(fn); },
    channel() { return { id: ++id, close() {} }; },
  };
})();`;
}

const settle = async () => {
  for (let k = 0; k < 8; k++) await Promise.resolve();
};

// In the page: from a click on the Dictionary navigation to the laid-out first row.
const PAINT = async () => {
  document.querySelector('[data-nav="home"]').click();
  await new Promise((r) => setTimeout(r, 30));
  const t0 = performance.now();
  document.querySelector('[data-nav="dictionary"]').click();
  while (!document.querySelector('.list-row')) await new Promise((r) => setTimeout(r, 0));
  void document.body.offsetHeight;
  return performance.now() - t0;
};

const SEARCH = async (word) => {
  const field = document.querySelector('.list-search');
  const t0 = performance.now();
  field.value = word;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  for (let k = 0; k < 8; k++) await Promise.resolve();
  void document.body.offsetHeight;
  return performance.now() - t0;
};

const FAVORITE = async () => {
  const t0 = performance.now();
  document.querySelector('.list-row [data-action="favorite"]').click();
  for (let k = 0; k < 8; k++) await Promise.resolve();
  void document.body.offsetHeight;
  return performance.now() - t0;
};

await withPages(async ({ origin, browser }) => {
  const sizes = [1000, 10000];
  const times = Object.fromEntries(sizes.map((n) => [n, { paint: [], search: [], favorite: [] }]));
  const pages = {};
  for (const n of sizes) {
    const context = await browser.newContext({ viewport: { width: 1120, height: 760 } });
    await context.route('**/*', (route) => (route.request().url().startsWith(origin + '/') ? route.continue() : route.abort()));
    await context.addInitScript(bridgeScript(n));
    const page = await context.newPage();
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector('[data-nav="dictionary"]');
    await page.evaluate(PAINT); // loads the section's code
    pages[n] = page;
  }
  void settle;
  // Turns of both sizes, so that a slow moment of the machine hits both.
  for (let round = 0; round < ROUNDS; round++) {
    for (const n of sizes) {
      const page = pages[n];
      times[n].paint.push(await page.evaluate(PAINT));
      await page.click('.search-button');
      times[n].search.push(await page.evaluate(SEARCH, round % 2 ? 'alpha' : 'term1'));
      await page.evaluate(SEARCH, '');
      times[n].favorite.push(await page.evaluate(FAVORITE));
    }
  }
  const out = { rounds: ROUNDS };
  let met = true;
  for (const k of Object.keys(GOALS)) {
    const small = median(times[1000][k]);
    const large = median(times[10000][k]);
    const ratio = large / small;
    out[k] = { entries_1000_ms: +small.toFixed(3), entries_10000_ms: +large.toFixed(3), ratio: +ratio.toFixed(2), goal: GOALS[k], met: ratio <= GOALS[k] };
    met &&= ratio <= GOALS[k];
  }
  out.met = met;
  console.log(JSON.stringify(out));
  process.exitCode = met ? 0 : 1;
});
