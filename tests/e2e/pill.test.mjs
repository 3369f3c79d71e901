// The dictation pill in the real program under its own X server, driven
// through WebDriver: events that pass through the program change what the pill
// shows, the X input shape of the pill window follows the hit areas the view
// sends, the chimes stay quiet where there is no sound output, a take started
// from the pill without a microphone ends in the pill's error, and one with a
// silent microphone (a private PulseAudio server's null source) shows
// listening, transcribing and how it ended.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Harness, stopProcess, until } from './harness.mjs';

const BIN = process.env.CORVOLIN_BIN;

// The program grows every hit area by this many pixels before it makes the
// areas the window's input shape (overlay::MARGIN).
const MARGIN = 6;

// Installed in the page once: records every `set_pill_hit_areas` the view
// sends from now on and every error that reaches the page.
function installRecorder() {
  if (window.__e2e) return true;
  const rec = { sent: [], errors: [], states: [] };
  window.__e2e = rec;
  // Every state the pill shows, with its text, however briefly.
  const note = () => {
    const pill = document.querySelector('.pill');
    const state = pill && /state-(\S+)/.exec(pill.className)?.[1];
    const entry = `${state}: ${pill ? pill.textContent : ''}`;
    if (state && rec.states[rec.states.length - 1] !== entry) rec.states.push(entry);
  };
  note();
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const ipc = window.__CORVOLIN_IPC__;
  const invoke = ipc.invoke.bind(ipc);
  ipc.invoke = (cmd, args) => {
    if (cmd === 'set_pill_hit_areas') rec.sent.push(JSON.parse(JSON.stringify(args.rects)));
    return invoke(cmd, args);
  };
  window.addEventListener('error', (e) => rec.errors.push(`error: ${e.message}`));
  window.addEventListener('unhandledrejection', (e) => rec.errors.push(`unhandled rejection: ${String(e.reason)}`));
  for (const level of ['error', 'warn']) {
    const original = console[level];
    console[level] = (...a) => {
      rec.errors.push(`console.${level}: ${a.map(String).join(' ')}`);
      original.apply(console, a);
    };
  }
  return true;
}

// What the pill shows now, and the boxes of its hit areas measured the way the
// view measures them.
function pillNow() {
  const pill = document.querySelector('.pill');
  const boxes = [];
  for (const el of document.querySelectorAll('[data-hit]')) {
    const b = el.getBoundingClientRect();
    if (b.width > 0 && b.height > 0) boxes.push({ x: b.x, y: b.y, w: b.width, h: b.height });
  }
  const rec = window.__e2e || { sent: [], errors: [] };
  return {
    cls: pill ? pill.className : null,
    text: pill ? pill.textContent : null,
    hint: document.querySelector('.pill-hint')?.textContent ?? null,
    actions: [...document.querySelectorAll('.pill-action-main')].map((b) => b.getAttribute('aria-label')),
    changes: document.querySelector('.pill-changes .changes-count')?.textContent ?? null,
    boxes,
    lastSent: rec.sent.length ? rec.sent[rec.sent.length - 1] : null,
    sentCount: rec.sent.length,
    errors: rec.errors,
    states: rec.states || [],
    viewport: [window.innerWidth, window.innerHeight],
  };
}

// Sends `events` ([name, payload] pairs) through the program, which hands them
// back to every window as global events.
function emitThroughProgram(events, done) {
  const ipc = window.__CORVOLIN_IPC__;
  events
    .reduce((p, [event, payload]) => p.then(() => ipc.invoke('plugin:event|emit', { event, payload })), Promise.resolve())
    .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));
}

function invokeInPage(cmd, args, done) {
  window.__CORVOLIN_IPC__.invoke(cmd, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }),
  );
}

// The input shape the program makes of `rects` (CSS pixels of the page): each
// grown by the margin, widened to whole pixels, in the window's pixels.
function shapeOf(rects, scale = 1) {
  const out = [];
  for (const r of rects) {
    const x0 = Math.floor(r.x - MARGIN), y0 = Math.floor(r.y - MARGIN);
    const x1 = Math.ceil(r.x + r.w + MARGIN), y1 = Math.ceil(r.y + r.h + MARGIN);
    if (x1 > x0 && y1 > y0) out.push([x0 * scale, y0 * scale, (x1 - x0) * scale, (y1 - y0) * scale]);
  }
  return out;
}

// The pixels of a width×height window that a list of [x, y, w, h] covers: the
// X server keeps a region as its own bands of rectangles, so two lists are
// compared by what they cover.
function cover(rects, width, height) {
  const px = new Uint8Array(width * height);
  for (const [x, y, w, h] of rects) {
    for (let j = Math.max(0, y); j < Math.min(height, y + h); j++) {
      px.fill(1, j * width + Math.max(0, x), j * width + Math.min(width, x + w));
    }
  }
  return px;
}

const sameCover = (a, b, width, height) => Buffer.compare(cover(a, width, height), cover(b, width, height)) === 0;

// The program under WebDriver with its pill page, the recorder installed.
class PillDriver {
  // `scale`: the device scale the program's windows get from `env`.
  constructor(env = {}, scale = 1) {
    this.h = new Harness();
    this.env = env;
    this.scale = scale;
    this.pillId = null;
  }

  async start() {
    const { h } = this;
    await h.start(BIN, { env: this.env });
    const pid = h.programPid(BIN);
    assert.ok(pid, "the program runs as the driver's child");
    await until('the pill page', 30000, async () =>
      h.execute(() => document.readyState === 'complete' && typeof window.__CORVOLIN_IPC__ === 'object'));
    // The pointer away from the pill: over it, the whole window takes clicks.
    await h.movePointer(0, 0);
    const pill = await until('the pill window', 15000, async () =>
      (await h.windows(pid)).find((w) => w.role === 'pill' && w.mapped));
    this.pillId = pill.id;
    await h.execute(installRecorder);
  }

  async stop() {
    await this.h.stop();
  }

  // Waits until the view shows what `check` accepts, has sent the hit areas it
  // shows, and the X input shape of the pill window (of the page's size) covers
  // exactly those areas as the program grows them; resolves with what the pill
  // shows and the shape.
  async shapeFollows(what, check) {
    let now, shape;
    try {
      return await until(what, 10000, async () => {
        now = await this.h.execute(pillNow);
        // The areas the view sent before the recorder was installed are the
        // ones it shows (the front end's own tests hold it to that).
        const areas = now.sentCount ? now.lastSent : now.boxes;
        if (!check(now) || JSON.stringify(areas) !== JSON.stringify(now.boxes)) return null;
        shape = await this.h.inputShape(this.pillId);
        const k = this.scale;
        if (shape.width !== now.viewport[0] * k || shape.height !== now.viewport[1] * k) return null;
        return sameCover(shape.rects, shapeOf(areas, k), shape.width, shape.height) ? { now, shape } : null;
      });
    } catch (e) {
      e.message += `\nthe pill shows ${JSON.stringify(now)}\nX has ${JSON.stringify(shape)}`;
      throw e;
    }
  }

  // Waits until the view shows what `check` accepts and has sent the hit areas
  // it shows; resolves with what the pill shows.
  async pillSettles(what, check) {
    let now;
    try {
      return await until(what, 10000, async () => {
        now = await this.h.execute(pillNow);
        if (!check(now)) return null;
        if (JSON.stringify(now.lastSent) !== JSON.stringify(now.boxes)) return null;
        return now;
      });
    } catch (e) {
      e.message += `\nthe pill shows ${JSON.stringify(now)}`;
      throw e;
    }
  }
}

describe('the dictation pill under WebDriver, no sound server', () => {
  const d = new PillDriver();
  const { h } = d;
  const shapeFollows = (what, check) => d.shapeFollows(what, check);
  const pillSettles = (what, check) => d.pillSettles(what, check);

  before(() => d.start());
  after(() => d.stop());

  test('at rest the input shape is the resting pill, grown by the margin', async () => {
    const { now, shape } = await shapeFollows('the resting shape', (n) => n.cls?.includes('is-resting'));
    assert.deepEqual(now.viewport, [480, 260]);
    // Only the thin bar takes clicks: one small box at the bottom centre.
    assert.equal(now.boxes.length, 1, JSON.stringify(now.boxes));
    const [box] = now.boxes;
    assert.ok(box.w < 200 && box.h <= 40, JSON.stringify(box));
    assert.ok(Math.abs(box.x + box.w / 2 - 240) <= 1, JSON.stringify(box));
    assert.ok(box.y + box.h > 200, JSON.stringify(box));
    // Shaped: far from the whole window.
    assert.ok(shape.rects.every(([, , w, hh]) => w < 480 && hh < 260), JSON.stringify(shape));
  });

  test('a busy state from the program changes the pill and its shape', async () => {
    const sent = await h.executeAsync(emitThroughProgram, [['pill:state', { state: 'polishing', detail: 'rewriting' }]]);
    assert.equal(sent.ok, true, sent.error);
    const { now, shape } = await shapeFollows('the rewriting pill', (n) => n.text === 'Rewriting');
    assert.equal(now.cls.includes('is-busy'), true);
    assert.ok(now.boxes[0].w > 60, JSON.stringify(now.boxes));
    assert.ok(shape.rects.some(([, , w]) => w > 60), JSON.stringify(shape));
  });

  test('a take that ends with changes: the pill offers them, expands, and the shape follows every step', async () => {
    // The result and the state reach the page as the program's events; the
    // "See changes" button is pressed at once, before the pill rests again.
    const opened = await h.executeAsync((done) => {
      const ipc = window.__CORVOLIN_IPC__;
      const send = (event, payload) => ipc.invoke('plugin:event|emit', { event, payload });
      send('dictation:result', { raw: 'so we meet at noon', polished: 'So we meet at noon.', degraded: false })
        .then(() => send('pill:state', { state: 'applied', detail: null }))
        .then(() => {
          const end = Date.now() + 3000;
          const look = () => {
            const see = document.querySelector('.pill-see');
            if (see) {
              const text = document.querySelector('.pill').textContent;
              see.click();
              done({ ok: true, text });
            } else if (Date.now() > end) done({ ok: false, error: 'no "See changes" button' });
            else requestAnimationFrame(look);
          };
          look();
        }, (e) => done({ ok: false, error: String(e) }));
    });
    assert.equal(opened.ok, true, opened.error);
    assert.equal(opened.text, '✓DoneSee changes');

    // Open: the program makes the window taller for the panel, and the panel's
    // box joins the pill's in the shape.
    const { now: open } = await shapeFollows('the shape of the open panel', (n) =>
      n.changes === '2 Changes' && n.viewport[1] === 560 && n.boxes.length === 2);
    assert.equal(open.cls.includes('state-applied'), true);

    // Closed again: the window is short again and the shape is the pill's
    // alone (the done pill, or the resting one once its time is up).
    await h.execute(() => document.querySelector('.changes-close').click());
    await shapeFollows('the shape of the closed panel', (n) =>
      n.changes === null && n.viewport[1] === 260 && n.boxes.length === 1);
    await shapeFollows('the resting shape again', (n) => n.cls.includes('is-resting'));
  });

  test('the pointer over the pill: the program tells the view, which offers its quick actions', async () => {
    const { now, shape: at } = await shapeFollows('the resting pill', (n) => n.cls.includes('is-resting'));
    const [box] = now.boxes;
    await h.movePointer(Math.round(at.x + box.x + box.w / 2), Math.round(at.y + box.y + box.h / 2));
    const hovered = await pillSettles('the quick actions', (n) => n.actions.length === 4 && n.hint !== null);
    assert.deepEqual(hovered.actions, ['Dictate', 'New note', 'Change language', 'Notes']);
    assert.equal(hovered.hint, 'Dictate Fn');
    // While the pointer is over a visible part the whole window takes clicks.
    await until('the whole window taking clicks', 10000, async () => {
      const s = await h.inputShape(d.pillId);
      return sameCover(s.rects, [[0, 0, 480, 260]], s.width, s.height);
    });

    await h.movePointer(0, 0);
    await shapeFollows('the resting shape', (n) => n.cls.includes('is-resting') && n.hint === null);
  });

  test('start and stop of a take show listening and transcribing; the chimes raise no error', async () => {
    const before = (await h.execute(pillNow)).errors.length;
    const sent = await h.executeAsync(emitThroughProgram, [['dictation:start', null]]);
    assert.equal(sent.ok, true, sent.error);
    await shapeFollows('listening', (n) => n.cls.includes('is-listening'));

    const stopped = await h.executeAsync(emitThroughProgram, [['dictation:stop', null]]);
    assert.equal(stopped.ok, true, stopped.error);
    const { now: busy } = await shapeFollows('transcribing', (n) => n.text === 'Transcribing');
    assert.equal(busy.cls.includes('is-busy'), true);

    await h.executeAsync(emitThroughProgram, [['pill:state', { state: 'idle', detail: null }]]);
    const { now: rest } = await shapeFollows('the pill at rest', (n) => n.cls.includes('is-resting'));
    // By now both chimes have played or given up, without a word.
    assert.deepEqual(rest.errors.slice(before), []);
  });

  test('dictating from the pill without a microphone ends in the pill error, which then rests', async () => {
    const seen = (await h.execute(pillNow)).states.length;
    const r = await h.executeAsync(invokeInPage, 'toggle_dictation', {});
    assert.deepEqual(r, { ok: true, value: null });
    const { now } = await shapeFollows('the microphone error', (n) => n.cls.includes('state-error'));
    assert.equal(now.text, '!Mic unavailable');
    // The take never started: the pill went from rest to the error.
    assert.deepEqual(now.states.slice(seen), ['error: !Mic unavailable']);
    await shapeFollows('the pill at rest', (n) => n.cls.includes('is-resting'));
  });
});

// A private PulseAudio server whose only microphone is a null source (silence).
async function startPulse() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-pulse-'));
  const socket = path.join(dir, 'native');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir, PULSE_STATE_PATH: dir };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const proc = spawn('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
    '--log-target=stderr', '--log-level=error',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', 'module-null-sink', '-L', 'module-null-source',
  ], { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let stderr = '';
  proc.stderr.on('data', (t) => { stderr += t; });
  const stop = async () => {
    await stopProcess(proc);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await until('the PulseAudio socket', 15000, async () => {
      if (proc.exitCode !== null) throw new Error(`pulseaudio exited: ${stderr}`);
      return fs.existsSync(socket);
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return { socket, stop };
}

describe('the dictation pill under WebDriver, a silent microphone', () => {
  let pulse = null;
  let d = null;

  before(async () => {
    pulse = await startPulse();
    d = new PillDriver({ PULSE_SERVER: `unix:${pulse.socket}` });
    await d.start();
  });
  after(async () => {
    if (d) await d.stop();
    if (pulse) await pulse.stop();
  });

  test('a take from the pill: listening while it records, transcribing once released, then how it ended', async () => {
    const press = await d.h.executeAsync(invokeInPage, 'toggle_dictation', {});
    assert.deepEqual(press, { ok: true, value: null });
    const { now: listening } = await d.shapeFollows('listening', (n) => n.cls.includes('state-listening'));
    assert.equal(listening.cls.includes('is-listening'), true);
    assert.equal(listening.text, '');

    const release = await d.h.executeAsync(invokeInPage, 'toggle_dictation', {});
    assert.deepEqual(release, { ok: true, value: null });
    const { now: ended } = await d.shapeFollows('the end of the take', (n) =>
      ['error', 'nospeech', 'applied'].some((s) => n.cls.includes(`state-${s}`)));
    // The stop event turned the pill to transcribing before the take ended.
    const shown = ended.states.map((x) => x.split(':')[0]);
    const at = shown.indexOf('listening');
    assert.ok(at >= 0 && shown.indexOf('transcribing', at) > at, JSON.stringify(ended.states));
    // The test's program has no account: the take ends before any upload.
    assert.equal(ended.text, '!Sign in to CorvoLin to dictate', JSON.stringify(ended.states));
    assert.deepEqual(ended.errors, []);
  });
});

describe('the dictation pill under WebDriver, windows at twice the scale', () => {
  const d = new PillDriver({ GDK_SCALE: '2' }, 2);
  before(() => d.start());
  after(() => d.stop());

  test("the input shape is the view's areas in device pixels, and follows a change", async () => {
    const { now: rest } = await d.shapeFollows('the resting shape', (n) => n.cls?.includes('is-resting'));
    assert.deepEqual(rest.viewport, [480, 260]);
    const sent = await d.h.executeAsync(emitThroughProgram, [['pill:state', { state: 'error', detail: 'Mic unavailable' }]]);
    assert.equal(sent.ok, true, sent.error);
    const { now } = await d.shapeFollows('the error shape', (n) => n.text === '!Mic unavailable');
    assert.ok(now.boxes[0].w > rest.boxes[0].w, JSON.stringify(now.boxes));
  });
});
