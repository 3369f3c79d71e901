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
import { median, withPages } from './page-bench.mjs';

const GOAL = 1.5;
const loadsArg = process.argv.indexOf('--loads');
const LOADS = loadsArg > 0 ? Number(process.argv[loadsArg + 1]) : 20;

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

await withPages(async ({ origin, browser }) => {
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
});
