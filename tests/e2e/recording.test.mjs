// A meeting recorded end to end on real parts: a private PulseAudio whose
// default microphone is a pipe source fed in real time (the user's voice)
// and whose default output is a null sink (the other side's voice, played
// into it with paplay, heard through its monitor); every service on
// 127.0.0.1 (the real-time transcription peer hearing each burst of speech
// as the next phrase, the batch speech peer, the language-model peer); and
// our GTK "Zoom Meeting" window, in a call where Ana speaks, read by the
// program over an accessibility bus of its session bus. The user records
// from the notetaker in the main window, which docks; sees "You" and "Them"
// lines as the speech plays; stops; finds the meeting saved, then refined
// and summarised, the far end's speaker named Ana from the call's window;
// renames that speaker, which relabels the transcript and outlasts a reload;
// and expands the window back to its earlier frame.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { DictationEnv, speechPcm, until } from './dictation_env.mjs';

const run = promisify(execFile);

const ME = 'good morning everyone welcome to the weekly review';
const THEM = 'thanks for having me here today';
const ME_REFINED = 'Good morning everyone, welcome to the weekly review.';
const THEM_REFINED = 'Thanks for having me here today.';
const TITLE = 'Weekly review';
const SONIOX_KEY = 'sk-e2e-recording-51c';
const GEMINI_KEY = 'gm-e2e-recording-7d0';

const token = (text, speaker, start) => ({ text, speaker, start_ms: start, end_ms: start + 2000, language: 'en' });

describe('a meeting recorded end to end', { timeout: 280000 }, () => {
  const env = new DictationEnv({
    pipeMic: true,
    textWindow: false,
    peerConfig: {
      rt_phrases: [ME, THEM],
      soniox_key: SONIOX_KEY,
      // One job per channel, the microphone's first.
      // The far end's words span from 6 s to a minute in, so that they
      // overlap the call window's first reading however late a loaded
      // machine takes it.
      soniox_tokens: [[token(ME_REFINED, 1, 500)], [{ ...token(THEM_REFINED, 1, 6000), end_ms: 60000 }]],
      // Each job is done at its second poll: the meeting as saved at the
      // stop stays on disk for seconds before the refined one replaces it.
      soniox_statuses: ['processing', 'completed'],
      gemini_key: GEMINI_KEY,
      gemini_answers: {
        'gemini-3.1-flash-lite': [JSON.stringify({ speakers: [] })],
        'gemini-3.6-flash': [JSON.stringify({
          title: TITLE,
          overview: '<@speaker:0> welcomed <@speaker:1001>.',
          key_points: [],
          decisions: [],
          action_items: [],
          participants: [],
        })],
      },
    },
    programEnv: (ready) => ({
      SONIOX_API_KEY: SONIOX_KEY,
      GEMINI_API_KEY: GEMINI_KEY,
      CORVOLIN_SONIOX_RT_BASE: ready.rt,
      CORVOLIN_SONIOX_API_BASE: ready.soniox,
      CORVOLIN_GEMINI_BASE: ready.gemini,
    }),
  });
  let mePcm = null;
  let themWav = null;

  before(async () => {
    await env.start();
    mePcm = await speechPcm(env.tmp, ME, 'en');
    themWav = path.join(env.tmp, 'them.wav');
    await run('espeak-ng', ['-v', 'en-us+f3', '-w', themWav, THEM]);
  });

  after(async () => {
    await env.stop();
  });

  const h = env.h;
  const mainWindow = async () => (await h.windows(env.pid)).find((w) => w.role === 'main');
  const meetings = () => {
    try {
      const j = JSON.parse(fs.readFileSync(path.join(env.profileDir, 'meetings.json'), 'utf8'));
      return Array.isArray(j) ? j : j.meetings;
    } catch {
      return null;
    }
  };
  // Waits until `fn` (run in the main window's page) answers truthy.
  const inPage = (what, ms, fn, ...args) => until(what, ms, async () => h.execute(fn, ...args));
  // The transcript's groups as shown: [[heading, [lines...]], ...].
  const groups = () => h.execute(() => [...document.querySelectorAll('.nt-group-list .nt-line-group')].map((g) => [
    g.querySelector('.nt-speaker')?.firstChild?.textContent ?? '',
    [...g.querySelectorAll('.nt-line')].map((l) => l.textContent),
  ]));
  const hasGroup = async (heading, text) => (await groups()).some(([hd, lines]) => hd === heading && lines.includes(text));
  const invokeHere = (cmd, args = {}) => h.executeAsync((cmd, args, done) => {
    window.__CORVOLIN_IPC__.invoke(cmd, args).then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: String(e) }));
  }, cmd, args);
  const openNotetaker = async () => {
    await inPage('the main window shell', 30000, () => !!document.querySelector('[data-nav="corvonote"]'));
    await h.click('[data-nav="corvonote"]');
    await inPage('the notetaker', 30000, () => !!document.querySelector('[data-part="notetaker"]'));
  };

  test('record, see both voices live, stop, get it refined, summarised and named, rename a speaker, expand', async () => {
    assert.ok((await env.invoke('show_main')).ok);
    await until('the main window page', 30000, async () =>
      h.switchToPage(() => !!document.querySelector('[data-part="sidebar"]')));
    const before = await until('the main window on screen', 15000, async () => {
      const w = await mainWindow();
      return w && w.mapped ? w : null;
    });

    // The call's window, read over the accessibility bus: Ana speaks.
    env.startAccessibilityBus();
    await env.openMeetingWindow(['Zoom Meeting', 'Ana, unmuted, speaking']);
    await openNotetaker();
    await h.click('[data-action="new-note"]');
    await inPage('the note with Record', 15000, () => !!document.querySelector('[data-action="record"]'));
    // Readiness asked and answered: no gate stands before Record.
    const readiness = await invokeHere('notes_readiness');
    assert.ok(readiness.ok, readiness.error);
    assert.equal(readiness.value.key, true, JSON.stringify(readiness.value));
    await h.click('[data-action="record"]');
    await inPage('recording (Stop shown)', 30000, () => !!document.querySelector('[data-action="stop"]'));
    // The recording watches the call's window before anyone speaks.
    await env.waitLog('the call window watched', /\[observe\] watching zoom for speaker names/, 30000);

    // A panel at the right edge, whole on the screen: 640 wide, the main
    // window's minimum width, which is above the panel's 500.
    const docked = await until('the window docked at the right edge', 15000, async () => {
      const w = await mainWindow();
      return w && w.width === 640 && w.x + w.width === 1440 ? w : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: before ${JSON.stringify(before)}, now ${JSON.stringify(await mainWindow())}`);
    });
    assert.equal(docked.y, 0);
    assert.equal(docked.height, 900);
    assert.equal((await invokeHere('notes_is_docked')).value, true);

    // The user speaks; the "You" line appears while the recording runs.
    await env.mic.say(mePcm);
    await until('the "You" line', 60000, () => hasGroup('You', ME));
    // The other side answers through the speakers.
    await run('paplay', ['-d', 'speaker', themWav], { env: env.pulse.env });
    await until('the "Them" line', 60000, () => hasGroup('Them', THEM));
    assert.deepEqual(await groups(), [['You', [ME]], ['Them', [THEM]]]);

    const live = (await invokeHere('notes_current')).value;
    assert.ok(live && live.id, 'a recording runs');
    await h.click('[data-action="stop"]');
    await inPage('Record back after Stop', 30000, () => !!document.querySelector('[data-action="record"]'));

    // Saved at the stop with settled slots: the microphone's first voice on
    // 0, the far end's first on 1001.
    const find = () => (meetings() || []).find((m) => m.id === live.id);
    const saved = await until('the meeting in meetings.json', 30000, async () => find());
    assert.deepEqual(saved.segments.map((s) => [s.text, s.slot]), [[ME, 0], [THEM, 1001]]);

    // Then the analysis: the refined transcript and the summary's title.
    const analysed = await until('the refined and summarised meeting', 120000, async () => {
      const m = find();
      return m && m.title === TITLE ? m : null;
    });
    assert.deepEqual(analysed.segments.map((s) => [s.text, s.slot]), [[ME_REFINED, 0], [THEM_REFINED, 1001]]);
    assert.equal(analysed.summary.overview, '<@speaker:0> welcomed <@speaker:1001>.');

    // The view offers the improved transcript; the summary's mentions are
    // chips labelled from the speaker rows.
    await inPage('the improved offer', 60000, () =>
      document.querySelector('[data-part="nt-improved"]')?.textContent.startsWith(
        'An improved transcript is ready, with speakers labelled from the full recording.'));
    await inPage('the speaker bar', 30000, () => !!document.querySelector('[data-part="nt-speaker-bar"]'));
    const rows = (await invokeHere('notes_speakers', { id: live.id })).value;
    const label = (slot) => rows.find((r) => r.slot === slot)?.label;
    assert.ok(label(0), JSON.stringify(rows));
    // The call's window said Ana was speaking: the far end's slot is hers.
    assert.equal(label(1001), 'Ana', `${JSON.stringify(rows)}\n--- program log (tail) ---\n${env.log().slice(-4000)}`);
    await h.click('[data-tab="summary"]');
    const chips = await inPage('the summary chips', 15000, () => {
      const c = [...document.querySelectorAll('[data-part="nt-summary"] .nt-mention')].map((e) => e.textContent);
      return c.length ? c : null;
    });
    assert.deepEqual(chips, [label(0), label(1001)]);

    // Renaming the far end's speaker relabels the improved transcript.
    await h.click('[data-tab="transcript"]');
    await h.click('[data-part="nt-improved"] button');
    await until('the improved lines', 15000, () => hasGroup(label(1001), THEM_REFINED));
    await h.click('[data-part="nt-speaker-bar"] button');
    await inPage('the speaker dialog', 15000, () => !!document.querySelector('.nt-dialog-row[data-slot="1001"] input'));
    await h.clear('.nt-dialog-row[data-slot="1001"] input');
    await h.type('.nt-dialog-row[data-slot="1001"] input', 'Ana Lima');
    // The one suggestion, "Add new person “Ana Lima”", taken with Enter closes the list.
    await inPage('the suggestion', 15000, () =>
      document.querySelector('.nt-dialog-row[data-slot="1001"] [role="option"]')?.textContent === 'Add new person “Ana Lima”');
    await h.type('.nt-dialog-row[data-slot="1001"] input', '\uE007');
    await inPage('the list closed', 15000, () => !document.querySelector('.nt-suggestions'));
    await h.click('[data-action="save-names"]');
    await inPage('the dialog closed', 15000, () => !document.querySelector('[data-action="save-names"]'));
    await until('"Ana Lima" heading the far end\'s line', 15000, () => hasGroup('Ana Lima', THEM_REFINED));
    assert.ok(await hasGroup(label(0), ME_REFINED));

    // "⤢" puts the window back where it was before the recording.
    await inPage('the expand button', 15000, () => !!document.querySelector('.nt-undock'));
    await h.click('.nt-undock');
    const restored = await until('the earlier frame', 15000, async () => {
      const w = await mainWindow();
      return w && w.width === before.width && w.height === before.height && w.x === before.x && w.y === before.y ? w : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: before ${JSON.stringify(before)}, now ${JSON.stringify(await mainWindow())}`);
    });
    assert.ok(restored);
    assert.equal((await invokeHere('notes_is_docked')).value, false);

    // After a reload the name is still there.
    await h.execute(() => location.reload());
    await openNotetaker();
    // The only meeting, selected by the library's rule.
    await inPage('the meeting listed and selected', 30000, (id) =>
      document.querySelector(`.nt-row[data-id="${id}"]`)?.classList.contains('selected'), live.id);
    await h.click('[data-part="nt-card"] .nt-primary');
    await inPage('the note', 15000, () => !!document.querySelector('[data-part="nt-note"]'));
    await h.click('[data-tab="transcript"]');
    // The stored transcript is shown as it is, with nothing left on offer.
    await until('the stored transcript', 15000, () => hasGroup('Ana Lima', THEM_REFINED));
    assert.deepEqual(await groups(), [[label(0), [ME_REFINED]], ['Ana Lima', [THEM_REFINED]]]);
    assert.equal(await h.execute(() => document.querySelectorAll('[data-part="nt-improved"]').length), 0);
    assert.equal((await h.execute(() => document.querySelector('.nt-title')?.value)), TITLE);
  });
});
