#!/usr/bin/env node
// Hands-free turn against an upload dictation take, on the real program, in
// one run on the parts of tests/e2e/handsfree.test.mjs (own Xvfb, PulseAudio,
// keyring, hotkey-tap, instant loopback peers, GitHub routed to our
// GitHub-shaped MCP server, our GTK text window).
//
// Each turn: the hands-free key held while espeak-ng asks for the open
// issues; transcription, one plan reading `list_issues` on the warm
// connector, a second plan with nothing more, the composed answer pasted.
// Each take: the dictation key while the same words play (the same audio to
// encode and upload), an upload, one polish, the paste.
//
// Measured for both, the goal's measure: the program's own time from the
// key-up to the synthetic Ctrl+V as the text window sees both (XInput2 raw
// events, CLOCK_MONOTONIC), less the time it waited for the account service
// (its own "[timing] … round-trip" lines, whole milliseconds: the upload and
// every polish call, planning and composing included) and less the MCP
// server's answer times from the server's log (from a request's arrival on
// its standard input to its answer's write: the SDK's reading, checking and
// dispatch of the request included; the pipe and the server's waking are
// not). Goal (reported, not enforced): the turn's median at most 1.5 × the
// take's. Turns and takes alternate; the first of each is a warm-up (the
// connector's session is opened by `connector_connect` before them) and not
// counted.
//
//   CORVOLIN_BIN=build/corvolin node bench/agent_latency.mjs [--turns N] [--json]
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DictationEnv, SPOKEN, fmt, peerWaits, stats, until } from '../tests/e2e/dictation_env.mjs';
import { HANDS_FREE_SETTINGS, connectGithub, githubPatch, serverCalls } from '../tests/e2e/handsfree_env.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const turns = Number(args[args.indexOf('--turns') + 1]) || 10;
const asJson = args.includes('--json');
process.env.CORVOLIN_BIN ||= path.resolve(here, '..', 'build', 'corvolin');
process.env.CORVOLIN_BINARY_DIR ||= path.dirname(process.env.CORVOLIN_BIN);

const ASK = 'what are my open github issues';
const POLISHED = 'Hello world, this is a test.';
const ANSWER = 'Issues #7 and #9 are open.';
const LIST_PLAN = JSON.stringify([{ connector: 'github', tool: 'list_issues', arguments: { state: 'open' }, why: 'open issues' }]);
const HANDS_FREE = { key: 'Shift_R', words: ASK, pasted: ANSWER };
// The take speaks the same words, so both encode and upload the same audio.
const DICTATION = { key: 'Menu', words: ASK, pasted: POLISHED };

async function oneRun(env, serverLog, { key, words, pasted }) {
  await env.clearWindow();
  const from = env.windowLines.all.length;
  const logFrom = env.log().length;
  const callsFrom = serverCalls(serverLog).length;
  const historyBefore = (env.history() || []).length;
  const peerFrom = env.peerRequests().length;
  await env.take(key, { tailMs: 150, words });
  await env.waitText('the pasted text', (t) => t.includes(pasted), 60000, from);
  const upLine = await env.windowLines.wait('the key-up', (l) => l.startsWith('KEY ') && l.endsWith(` up ${key}`), 5000, from);
  const vLine = await env.windowLines.wait('the synthetic Ctrl+V', (l) => l.startsWith('KEY ') && l.endsWith(' down v'), 5000, from);
  // The history thread writes after the paste: then the run is over.
  await until('the history entry', 10000, async () => (env.history() || []).length > historyBefore);
  const toCtrlVMs = (Number(vLine.split(' ')[1]) - Number(upLine.split(' ')[1])) / 1000;
  const peers = peerWaits(env.log().slice(logFrom));
  const mcp = serverCalls(serverLog).slice(callsFrom);
  const mcpMs = mcp.reduce((a, c) => a + (c.answer_us || 0), 0) / 1000;
  // The phases between the key-up, each request of the run reaching a peer
  // (the account service's and the MCP server's arrival times) and the
  // Ctrl+V. The window stamps the key-up when its main loop gets to it, on
  // a busy machine now and then after the upload arrived: a phase less.
  const keyUpUs = Number(upLine.split(' ')[1]);
  const marks = [
    ...env.peerRequests().slice(peerFrom).filter((r) => r.path === '/v1/stt' || r.path === '/v1/polish')
      .map((r) => ({ t: Number(r.t_us), name: r.path === '/v1/polish' ? promptName(r.system) : r.path })),
    ...mcp.map((c) => ({ t: c.t_us, name: c.tool })),
  ].sort((a, b) => a.t - b.t);
  marks.push({ t: Number(vLine.split(' ')[1]), name: 'Ctrl+V' });
  const phases = [];
  let last = { t: keyUpUs, name: 'key-up' };
  for (const m of marks) {
    phases.push({ name: `${last.name} → ${m.name}`, ms: (m.t - last.t) / 1000 });
    last = m;
  }
  return { toCtrlVMs, peersMs: peers.ms, peerCalls: peers.calls, mcpMs, mcpCalls: mcp.length, ownMs: toCtrlVMs - peers.ms - mcpMs, phases };
}

// The kind of a polish call, by its system prompt's first line (as the
// peer's AccountService::prompt_kind tells them).
function promptName(system = '') {
  if (system.startsWith('You plan tool calls for a voice assistant')) return 'plan';
  if (system.startsWith('You are CorvoLin. The user spoke while their cursor was in a')) return 'compose';
  return 'polish';
}

// The median of each phase by its name, in the order of the first run.
function phaseMedians(rows) {
  return rows[0].phases.map(({ name }) => ({
    name,
    median_ms: stats(rows.map((r) => r.phases.find((p) => p.name === name)?.ms)).median,
  }));
}

function summary(rows) {
  return {
    phases: phaseMedians(rows),
    runs: rows.length,
    own_time_to_ctrl_v: stats(rows.map((r) => r.ownMs)),
    key_up_to_ctrl_v: stats(rows.map((r) => r.toCtrlVMs)),
    peer_waits: stats(rows.map((r) => r.peersMs)),
    peer_calls: stats(rows.map((r) => r.peerCalls)),
    mcp_answers: stats(rows.map((r) => r.mcpMs)),
    mcp_calls: stats(rows.map((r) => r.mcpCalls)),
  };
}

async function main() {
  let serverLog;
  const env = new DictationEnv({
    transcript: SPOKEN,
    polish: POLISHED,
    settings: HANDS_FREE_SETTINGS,
    peerConfig: (tmp) => {
      serverLog = path.join(tmp, 'github-calls.jsonl');
      const planner = [];
      for (let i = 0; i <= turns; i++) planner.push(LIST_PLAN, '[]');
      return {
        // A turn, then a take, and so on (warm-ups included).
        transcripts: Array.from({ length: 2 * (turns + 1) }, (_, i) => (i % 2 ? SPOKEN : ASK)),
        polish_by_prompt: { planner, composer: [ANSWER] },
        connectors: githubPatch(serverLog),
      };
    },
  });
  const report = {};
  try {
    await env.start();
    await env.waitLog('hotkey-tap to be running', /\[hotkey\] hotkey-tap monitor active/, 30000);
    await connectGithub(env);
    // Turns and takes alternate, so a busy spell of the machine falls on both.
    const rows = { hands_free: [], upload_take: [] };
    for (let i = 0; i <= turns; i++) {
      const turn = await oneRun(env, serverLog, HANDS_FREE);
      const take = await oneRun(env, serverLog, DICTATION);
      if (i === 0) continue; // warm-ups
      rows.hands_free.push(turn);
      rows.upload_take.push(take);
    }
    for (const [name, r] of Object.entries(rows)) report[name] = summary(r);
  } finally {
    await env.stop();
  }
  const turn = report.hands_free.own_time_to_ctrl_v.median;
  const take = report.upload_take.own_time_to_ctrl_v.median;
  report.ratio = turn !== null && take ? turn / take : null;
  if (asJson) {
    console.log(JSON.stringify(report, null, 2));
    return;
  }
  console.log(`hands-free turn against an upload take, ${turns} each, instant peers, warm connector`);
  for (const [name, r] of Object.entries(report)) {
    if (name === 'ratio') continue;
    const o = r.own_time_to_ctrl_v;
    console.log(`\n${name.replace('_', ' ')}`);
    console.log(`  own time key-up → Ctrl+V:  median ${fmt(o.median)}, worst ${fmt(o.worst)}, best ${fmt(o.best)}`);
    console.log(`    = key-up → Ctrl+V ${fmt(r.key_up_to_ctrl_v.median)} − account service ${fmt(r.peer_waits.median)} (${r.peer_calls.median} calls) − MCP answers ${fmt(r.mcp_answers.median)} (${r.mcp_calls.median} calls) (medians)`);
    console.log(`  phases (medians, arrival at the peers): ${r.phases.map((p) => `${p.name} ${fmt(p.median_ms)}`).join(', ')}`);
  }
  const ratio = report.ratio;
  console.log(`\nturn / take (own time, medians): ${ratio === null ? '—' : ratio.toFixed(2)}× (goal ≤ 1.5×: ${ratio !== null && ratio <= 1.5 ? 'met' : 'NOT met'})`);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
