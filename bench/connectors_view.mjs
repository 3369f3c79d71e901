#!/usr/bin/env node
// Opening the connectors view in the real program (tests/e2e/connectors_env.mjs:
// a signed-in user, connectors on, secrets in a private keyring) with one,
// then three connected connectors whose MCP servers (our test server, each
// already listening on 127.0.0.1, so that no server's start-up is timed) take
// 300 ms to list their tools. A round's figure is the time from the click on
// "Connectors" to the last card showing its status. Each round starts a fresh
// program, so that every check opens its connection and lists. Meanwhile a
// command the program answers on its UI thread is asked back to back; its
// longest round trip is reported. Goal: the three-connector median within 1.3
// times the one-connector median (the checks run side by side). Prints JSON
// and exits 1 when the goal is missed.
//
//   CORVOLIN_BIN=build/corvolin node bench/connectors_view.mjs [--rounds N]
import { ConnectorsEnv } from '../tests/e2e/connectors_env.mjs';

const GOAL = 1.3;
const LIST_DELAY_MS = 300;
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 3;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function round(ids) {
  const env = new ConnectorsEnv({
    connectors: ids,
    http: true,
    listDelayMs: LIST_DELAY_MS,
    on: true,
    secrets: Object.fromEntries(ids.map((id) => [id, `bench-${id}-token`])),
  });
  try {
    await env.start();
    const r = await env.h.executeAsync((ids, done) => {
      const ipc = window.__CORVOLIN_IPC__;
      const statuses = () =>
        ids.map((id) => document.querySelector(`[data-connector="${id}"] [data-part="status"]`)?.textContent ?? null);
      const settled = () => statuses().every((s) => s !== null && s !== 'Checking…');
      // A command the program answers on its UI thread, asked again as soon
      // as it answers. Its longest round trip bounds how long that thread was
      // held; it also holds the page's own work on the answers that arrive
      // meanwhile, which takes its turn before the probe's answer.
      let finished = false;
      let longestUi = 0;
      const probe = () => {
        const t = performance.now();
        ipc.invoke('notes_is_docked', {}).then(() => {
          longestUi = Math.max(longestUi, performance.now() - t);
          if (!finished) probe();
        }, () => {});
      };
      const t0 = performance.now();
      const watch = new MutationObserver(() => {
        if (!settled()) return;
        watch.disconnect();
        finished = true;
        done({ ms: performance.now() - t0, longestUiMs: longestUi, statuses: statuses() });
      });
      watch.observe(document.body, { subtree: true, childList: true, characterData: true });
      probe();
      document.querySelector('[data-nav="connectors"]').click();
    }, ids);
    for (const s of r.statuses) if (!/^Connected · \d+ tools$/.test(s)) throw new Error(`a card shows "${s}"\n${env.log()}`);
    return r;
  } finally {
    await env.stop();
  }
}

const one = [];
const three = [];
for (let i = 0; i < ROUNDS; i++) {
  one.push(await round(['github']));
  three.push(await round(['github', 'linear', 'sentry']));
}
const oneMs = median(one.map((r) => r.ms));
const threeMs = median(three.map((r) => r.ms));
const ratio = threeMs / oneMs;
console.log(JSON.stringify({
  rounds: ROUNDS,
  list_delay_ms: LIST_DELAY_MS,
  one_connector_ms: one.map((r) => Math.round(r.ms)),
  three_connectors_ms: three.map((r) => Math.round(r.ms)),
  one_median_ms: Math.round(oneMs),
  three_median_ms: Math.round(threeMs),
  ratio: Number(ratio.toFixed(2)),
  goal: GOAL,
  longest_ui_command_ms: Math.round(Math.max(...one.concat(three).map((r) => r.longestUiMs))),
}, null, 2));
process.exit(ratio <= GOAL ? 0 : 1);
