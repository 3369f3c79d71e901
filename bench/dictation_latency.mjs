#!/usr/bin/env node
// Dictation latency of the real program, measured from outside on the same
// parts as tests/e2e/dictation.test.mjs (own Xvfb, PulseAudio, keyring,
// hotkey-tap, instant loopback peers, our GTK text window):
//
//   - key-up → paste: from the X server's delivery of the dictation key's
//     release to the text window's buffer change carrying the pasted text,
//     both read by the text window on CLOCK_MONOTONIC (the key-up as the same
//     XInput2 raw event hotkey-tap reads). The peers answer at once, so this
//     is the program's own time (hotkey-tap, dispatcher, capture finish,
//     stream finish or Opus upload, pipeline, clipboard and synthetic
//     Ctrl+V, the window's clipboard request);
//   - key-down → first microphone sample: the program's own
//     "[timing] first audio: N ms after the key press" line.
//
// Streamed and upload takes are reported separately; the clipboard restore
// delay is 0 (it comes after the paste anyway). The first take of each kind
// is a warm-up and not counted. Goals (reported, not
// enforced): streamed ≤ 15 ms, upload ≤ 40 ms, key-down → first sample
// ≤ 50 ms. The metrics log's paste_ms and total_ms are shown beside them.
//
//   CORVOLIN_BIN=build/corvolin node bench/dictation_latency.mjs [--takes N] [--json]
//
// CORVOLIN_BINARY_DIR defaults to the program's directory (the build tree).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DictationEnv } from '../tests/e2e/dictation_env.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const takes = Number(args[args.indexOf('--takes') + 1]) || 20;
const asJson = args.includes('--json');
process.env.CORVOLIN_BIN ||= path.resolve(here, '..', 'build', 'corvolin');
process.env.CORVOLIN_BINARY_DIR ||= path.dirname(process.env.CORVOLIN_BIN);

const POLISHED = 'Hello world, this is a test.';
const KEY = 'Menu';

function stats(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return { n: 0, median: null, worst: null, best: null };
  const mid = Math.floor(v.length / 2);
  const median = v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  return { n: v.length, median, worst: v[v.length - 1], best: v[0] };
}

const fmt = (x) => (x === null || x === undefined ? '—' : `${x.toFixed(1)} ms`);

async function clearWindow(env) {
  await env.focusWindow();
  if (env.text() !== '') {
    const from = env.windowLines.all.length;
    await env.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await env.waitText('an empty text window', (t) => t === '', 5000, from);
  }
}

async function oneTake(env) {
  await clearWindow(env);
  const from = env.windowLines.all.length;
  const logFrom = env.log().length;
  const metricsBefore = env.metrics().length;
  await env.take(KEY, { tailMs: 150 });
  const pasted = await env.waitText('the pasted text', (t) => t.includes(POLISHED), 20000, from);
  const upLine = await env.windowLines.wait('the key-up', (l) => l.startsWith('KEY ') && l.endsWith(` up ${KEY}`), 5000, from);
  const keyUpUs = Number(upLine.split(' ')[1]);
  const first = await env.waitLog('the first-audio line', /\[timing\] first audio: (\d+) ms after the key press/, 10000, logFrom);
  // The pipeline thread writes the metrics line last: the take is over.
  const metrics = await env.waitMetrics(metricsBefore, 10000);
  return {
    keyUpToPasteMs: (pasted.t_us - keyUpUs) / 1000,
    firstAudioMs: Number(first[1]),
    pasteMs: metrics?.paste_ms ?? null,
    totalMs: metrics?.total_ms ?? null,
    dspMs: metrics?.dsp_ms ?? null,
    sttMs: metrics?.stt_total_ms ?? null,
    encodeMs: metrics ? (metrics.stt_calls || []).reduce((a, c) => a + (c.encode_ms || 0), 0) : null,
    streamed: metrics?.streamed ?? null,
  };
}

async function main() {
  const env = new DictationEnv({ polish: POLISHED, settings: { streaming: true, clipboard: { restore_delay_ms: 0 } } });
  const report = {};
  try {
    await env.start();
    await env.waitLog('hotkey-tap to be running', /\[hotkey\] hotkey-tap monitor active/, 30000);
    for (const mode of ['streamed', 'upload']) {
      env.writeSettings({ streaming: mode === 'streamed' });
      await oneTake(env); // warm-up: connections, first stream, caches
      const rows = [];
      for (let i = 0; i < takes; i++) rows.push(await oneTake(env));
      report[mode] = {
        takes: rows.length,
        key_up_to_paste: stats(rows.map((r) => r.keyUpToPasteMs)),
        key_down_to_first_sample: stats(rows.map((r) => r.firstAudioMs)),
        metrics_paste_ms: stats(rows.map((r) => r.pasteMs)),
        metrics_total_ms: stats(rows.map((r) => r.totalMs)),
        metrics_dsp_ms: stats(rows.map((r) => r.dspMs)),
        metrics_stt_total_ms: stats(rows.map((r) => r.sttMs)),
        metrics_encode_ms: stats(rows.map((r) => r.encodeMs)),
        streamed_takes: rows.filter((r) => r.streamed === true).length,
      };
    }
  } finally {
    await env.stop();
  }
  if (asJson) {
    console.log(JSON.stringify(report, null, 2));
    return;
  }
  const goals = { streamed: 15, upload: 40 };
  console.log(`dictation latency, ${takes} takes each, instant peers, restore delay 0`);
  for (const [mode, r] of Object.entries(report)) {
    const k = r.key_up_to_paste;
    const f = r.key_down_to_first_sample;
    console.log(`\n${mode} (${r.streamed_takes}/${r.takes} takes used the stream)`);
    console.log(`  key-up → paste in the window:  median ${fmt(k.median)}, worst ${fmt(k.worst)}, best ${fmt(k.best)}  (goal ≤ ${goals[mode]} ms: ${k.median !== null && k.median <= goals[mode] ? 'met' : 'NOT met'} at the median)`);
    console.log(`  key-down → first mic sample:   median ${fmt(f.median)}, worst ${fmt(f.worst)}  (goal ≤ 50 ms: ${f.worst !== null && f.worst <= 50 ? 'met' : 'NOT met'} at the worst)`);
    console.log(`  metrics paste_ms:              median ${fmt(r.metrics_paste_ms.median)}, worst ${fmt(r.metrics_paste_ms.worst)}`);
    console.log(`  metrics total_ms:              median ${fmt(r.metrics_total_ms.median)}, worst ${fmt(r.metrics_total_ms.worst)}`);
    console.log(`  metrics dsp_ms / stt_total_ms / Opus encode_ms (medians): ${fmt(r.metrics_dsp_ms.median)} / ${fmt(r.metrics_stt_total_ms.median)} / ${fmt(r.metrics_encode_ms.median)}`);
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
