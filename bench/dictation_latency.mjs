#!/usr/bin/env node
// Dictation latency of the real program, measured from outside on the same
// parts as tests/e2e/dictation.test.mjs (own Xvfb, PulseAudio, keyring,
// hotkey-tap, instant loopback peers, our GTK text window):
//
//   - the program's own time, the goal's measure: from the key-up to the
//     synthetic Ctrl+V as the text window sees both (XInput2 raw events,
//     CLOCK_MONOTONIC), less the time the program waited for the peers'
//     answers by its own log lines (the stream's final transcript and close,
//     the upload's and the polish call's round trips);
//   - key-up → paste: from the X server's delivery of the dictation key's
//     release to the text window's buffer change carrying the pasted text,
//     both read by the text window on CLOCK_MONOTONIC (the key-up as the same
//     XInput2 raw event hotkey-tap reads): everything a user waits for
//     (hotkey-tap, dispatcher, capture finish, stream finish or Opus upload,
//     the peers' answers, pipeline, clipboard and synthetic Ctrl+V, and the
//     window's own clipboard requests after the Ctrl+V);
//   - key-down → first microphone sample: the program's own
//     "[timing] first audio: N ms after the key press" line;
//   - the phases of key-up → paste, cut at the peer's arrival times of the
//     request that ends the speech (stream commit or upload) and of the
//     polish request.
//
// Streamed and upload takes are reported separately; the clipboard restore
// delay is 0 (it comes after the paste anyway). The first take of each kind
// is a warm-up and not counted. Goals (reported, not enforced), for the own
// time: streamed ≤ 15 ms, upload ≤ 40 ms (Opus included); key-down → first
// sample ≤ 50 ms. The metrics log's paste_ms and total_ms are shown beside them.
//
//   CORVOLIN_BIN=build/corvolin node bench/dictation_latency.mjs [--takes N] [--json]
//
// CORVOLIN_BINARY_DIR defaults to the program's directory (the build tree).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DictationEnv, fmt, peerWaits, stats } from '../tests/e2e/dictation_env.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const takes = Number(args[args.indexOf('--takes') + 1]) || 20;
const asJson = args.includes('--json');
process.env.CORVOLIN_BIN ||= path.resolve(here, '..', 'build', 'corvolin');
process.env.CORVOLIN_BINARY_DIR ||= path.dirname(process.env.CORVOLIN_BIN);

const POLISHED = 'Hello world, this is a test.';
const KEY = 'Menu';

// Where the time after the key-up went, from the peer's own arrival times
// (CLOCK_MONOTONIC, like the window's): up to the request that ends the
// speech (the stream's commit, or the upload), from there to the polish
// request (the transcript's answer and the pipeline up to polishing), and
// from the polish request to the paste (its answer, delivery, the window's
// clipboard request).
function phases(requests, keyUpUs, pastedUs) {
  const after = requests.filter((r) => Number(r.t_us) >= keyUpUs);
  const speech = after.find((r) => (r.event === 'ws' && r.commit) || r.path === '/v1/stt');
  const polish = after.find((r) => r.path === '/v1/polish');
  if (!speech || !polish) return { speechMs: null, toPolishMs: null, polishToPasteMs: null };
  return {
    speechMs: (Number(speech.t_us) - keyUpUs) / 1000,
    toPolishMs: (Number(polish.t_us) - Number(speech.t_us)) / 1000,
    polishToPasteMs: (pastedUs - Number(polish.t_us)) / 1000,
  };
}

async function oneTake(env) {
  await env.clearWindow();
  const from = env.windowLines.all.length;
  const logFrom = env.log().length;
  const metricsBefore = env.metrics().length;
  const peerFrom = env.peerRequests().length;
  await env.take(KEY, { tailMs: 150 });
  const pasted = await env.waitText('the pasted text', (t) => t.includes(POLISHED), 20000, from);
  const upLine = await env.windowLines.wait('the key-up', (l) => l.startsWith('KEY ') && l.endsWith(` up ${KEY}`), 5000, from);
  const keyUpUs = Number(upLine.split(' ')[1]);
  const vLine = await env.windowLines.wait('the synthetic Ctrl+V', (l) => l.startsWith('KEY ') && l.endsWith(' down v'), 5000, from);
  const ctrlVUs = Number(vLine.split(' ')[1]);
  const first = await env.waitLog('the first-audio line', /\[timing\] first audio: (\d+) ms after the key press/, 10000, logFrom);
  // The pipeline thread writes the metrics line last: the take is over.
  const metrics = await env.waitMetrics(metricsBefore, 10000);
  const peersMs = peerWaits(env.log().slice(logFrom)).ms;
  const toCtrlVMs = (ctrlVUs - keyUpUs) / 1000;
  return {
    toCtrlVMs,
    peersMs,
    ownMs: toCtrlVMs - peersMs,
    targetMs: (pasted.t_us - ctrlVUs) / 1000,
    ...phases(env.peerRequests().slice(peerFrom), keyUpUs, pasted.t_us),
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
        own_time_to_ctrl_v: stats(rows.map((r) => r.ownMs)),
        key_up_to_ctrl_v: stats(rows.map((r) => r.toCtrlVMs)),
        peer_waits: stats(rows.map((r) => r.peersMs)),
        ctrl_v_to_text: stats(rows.map((r) => r.targetMs)),
        key_up_to_paste: stats(rows.map((r) => r.keyUpToPasteMs)),
        key_down_to_first_sample: stats(rows.map((r) => r.firstAudioMs)),
        metrics_paste_ms: stats(rows.map((r) => r.pasteMs)),
        metrics_total_ms: stats(rows.map((r) => r.totalMs)),
        metrics_dsp_ms: stats(rows.map((r) => r.dspMs)),
        metrics_stt_total_ms: stats(rows.map((r) => r.sttMs)),
        metrics_encode_ms: stats(rows.map((r) => r.encodeMs)),
        key_up_to_speech_request: stats(rows.map((r) => r.speechMs)),
        speech_request_to_polish_request: stats(rows.map((r) => r.toPolishMs)),
        polish_request_to_paste: stats(rows.map((r) => r.polishToPasteMs)),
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
    const o = r.own_time_to_ctrl_v;
    const k = r.key_up_to_paste;
    const f = r.key_down_to_first_sample;
    console.log(`\n${mode} (${r.streamed_takes}/${r.takes} takes used the stream)`);
    console.log(`  own time key-up → Ctrl+V:      median ${fmt(o.median)}, worst ${fmt(o.worst)}, best ${fmt(o.best)}  (goal ≤ ${goals[mode]} ms: ${o.median !== null && o.median <= goals[mode] ? 'met' : 'NOT met'} at the median)`);
    console.log(`    = key-up → Ctrl+V at the window ${fmt(r.key_up_to_ctrl_v.median)} − waits for the peers ${fmt(r.peer_waits.median)} (medians)`);
    console.log(`  key-up → paste in the window:  median ${fmt(k.median)}, worst ${fmt(k.worst)}, best ${fmt(k.best)}  (Ctrl+V → text: ${fmt(r.ctrl_v_to_text.median)}, the window's clipboard request)`);
    console.log(`  key-down → first mic sample:   median ${fmt(f.median)}, worst ${fmt(f.worst)}  (goal ≤ 50 ms: ${f.worst !== null && f.worst <= 50 ? 'met' : 'NOT met'} at the worst)`);
    console.log(`  metrics paste_ms:              median ${fmt(r.metrics_paste_ms.median)}, worst ${fmt(r.metrics_paste_ms.worst)}`);
    console.log(`  metrics total_ms:              median ${fmt(r.metrics_total_ms.median)}, worst ${fmt(r.metrics_total_ms.worst)}`);
    console.log(`  metrics dsp_ms / stt_total_ms / Opus encode_ms (medians): ${fmt(r.metrics_dsp_ms.median)} / ${fmt(r.metrics_stt_total_ms.median)} / ${fmt(r.metrics_encode_ms.median)}`);
    console.log(`  phases (medians): key-up → ${mode === 'streamed' ? 'stream commit' : 'upload'} at the peer ${fmt(r.key_up_to_speech_request.median)}, → polish request ${fmt(r.speech_request_to_polish_request.median)}, → paste ${fmt(r.polish_request_to_paste.median)}`);
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
