#!/usr/bin/env node
// Cost of one live tail event in the notetaker with a long transcript shown
// next to a short one, in Debian's Chromium with a stand-in bridge: a running
// recording with 10 lines, then one with 3,000, each receiving 60 tail events
// in turns of both channels. An event's figure is the time from its delivery
// to the end of the layout that follows its render. Goal: the median with
// 3,000 lines at most 2 times the median with 10, in the same run. Prints
// JSON and exits 1 when the goal is missed.
//
//   node bench/notes_tail.mjs [--events N]
import { median, withPages } from './page-bench.mjs';

const GOAL = 2;
const eventsArg = process.argv.indexOf('--events');
const EVENTS = eventsArg > 0 ? Number(process.argv[eventsArg + 1]) : 60;

function answers(lines) {
  const segments = Array.from({ length: lines }, (_, i) => ({
    text: `Line ${i} of the meeting, said by one side or the other.`, speaker: i % 3 ? 'You' : 'Them', at_ms: i * 1000, language: 'en',
  }));
  return {
    onboarding_state: { needed: false, signed_in: true },
    get_auth: { user: { id: 'u1', name: 'Bench User', email: 'bench@example.test', picture: '' } },
    get_history: [],
    notes_index: [],
    notes_is_docked: true,
    notes_readiness: { microphone: 'granted', key: true, system_audio_supported: true, system_audio: true },
    notes_current: { id: 'm1', title: 'Bench', started_at: 1, duration_ms: 1000, segments },
  };
}

function bridgeScript(lines) {
  return `(() => {
  const answers = ${JSON.stringify(answers(lines))};
  const subscribers = new Set();
  let id = 0;
  window.__emit = (event, payload) => { for (const fn of [...subscribers]) fn(event, payload); };
  window.__CORVOLIN_IPC__ = {
    label: 'main',
    invoke(cmd) { return Promise.resolve(cmd === 'plugin:event|listen' ? ++id : (answers[cmd] ?? null)); },
    subscribe(fn) { subscribers.add(fn); return () => subscribers.delete(fn); },
    channel() { return { id: ++id, close() {} }; },
  };
})();`;
}

// In the page: delivers `n` tail events and returns each one's cost in ms.
const TAILS = async (n) => {
  const out = [];
  for (let i = 0; i < n; i++) {
    const channel = i % 2 ? 'Them' : 'You';
    const t0 = performance.now();
    window.__emit('notes:asr', { channel, event: { type: 'tail', text: `partial words number ${i}` } });
    for (let k = 0; k < 8; k++) await Promise.resolve();
    void document.body.offsetHeight;
    out.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 5));
  }
  return out;
};

await withPages(async ({ origin, browser }) => {
  const sizes = [10, 3000];
  const times = { 10: [], 3000: [] };
  const pages = {};
  for (const n of sizes) {
    const context = await browser.newContext({ viewport: { width: 500, height: 760 } });
    await context.route('**/*', (route) => (route.request().url().startsWith(origin + '/') ? route.continue() : route.abort()));
    await context.addInitScript(bridgeScript(n));
    const page = await context.newPage();
    await page.goto(`${origin}/index.html`);
    await page.click('[data-nav="corvonote"]');
    await page.waitForSelector('.nt-lines');
    await page.waitForFunction((n) => document.querySelectorAll('.nt-line').length === n, n);
    await page.evaluate(TAILS, 10); // warm-up
    pages[n] = page;
  }
  // Turns of both sizes, so that a slow moment of the machine hits both.
  for (let round = 0; round < 4; round++)
    for (const n of sizes) times[n].push(...(await pages[n].evaluate(TAILS, Math.ceil(EVENTS / 4))));
  const short = median(times[10]);
  const long = median(times[3000]);
  const ratio = long / short;
  console.log(JSON.stringify({ events: times[10].length, lines_10_ms: +short.toFixed(3), lines_3000_ms: +long.toFixed(3), ratio: +ratio.toFixed(2), goal: GOAL, met: ratio <= GOAL }));
  process.exitCode = ratio <= GOAL ? 0 : 1;
});
