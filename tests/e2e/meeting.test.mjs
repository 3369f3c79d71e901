// Meeting detection on real parts: the program signed in (so the main
// window's page switches detection on), a private PulseAudio server, and
// parecord recording its microphone as Zoom ("application.id" us.zoom.xos).
// The meeting pill must come up centred 12 px below the top of the screen,
// take clicks only over the box its page declares, open the notetaker when
// asked and go away when a recording ends. With an accessibility bus on the
// program's session bus, the program reads our GTK "Zoom Meeting" window (in
// another process) through its reader program: an application unknown to the
// detection counts as a meeting at once while that window shows a call.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';

import { DictationEnv, until } from './dictation_env.mjs';

// The children of `pid` named `name` (their /proc "comm").
function childrenNamed(pid, name) {
  const out = [];
  for (const id of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(id)) continue;
    let stat = '';
    try { stat = fs.readFileSync(`/proc/${id}/stat`, 'utf8'); } catch { continue; }
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (comm === name && ppid === pid) out.push(Number(id));
  }
  return out;
}

describe('meeting detection end to end', { timeout: 240000 }, () => {
  const env = new DictationEnv();
  let recorder = null;

  before(async () => {
    await env.start();
    await env.listenInPill(['meeting:detected', 'meeting:ended', 'meeting:open-notetaker']);
  });

  after(async () => {
    if (recorder && recorder.exitCode === null) recorder.kill('SIGTERM');
    await env.stop();
  });

  const meetingPill = async () => (await env.h.windows(env.pid)).find((w) => w.role === 'meetingpill');
  const events = async (name) => (await env.pillEvents()).filter(([n]) => n === name);
  // A recorder holding the private server's microphone under `appId`, as a
  // call application would.
  const holdMicrophone = (appId) => {
    const proc = spawn('parecord', ['--raw', '-d', 'mic', '/dev/null'], {
      env: { ...env.pulse.env, PULSE_PROP: `application.id=${appId}` },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    proc.on('error', () => {});
    return proc;
  };

  test('a Zoom recorder brings the pill; the notetaker opens from it; the end of the recording hides it', async () => {
    const pill = await meetingPill();
    assert.ok(pill, 'the meeting pill window exists');
    assert.equal(pill.mapped, false, 'hidden at start');

    recorder = holdMicrophone('us.zoom.xos');
    const started = Date.now();
    await until('meeting:detected', 15000, async () => (await events('meeting:detected')).length > 0);
    const [[, payload]] = await events('meeting:detected');
    assert.deepEqual(payload, { bundle_id: 'us.zoom.xos', app_name: 'Zoom' });
    // Held 1.5 s, seen on 700 ms ticks: well within 3 s on an idle machine.
    console.log(`detected after ${Date.now() - started} ms`);

    const shown = await until('the meeting pill on screen', 10000, async () => {
      const w = await meetingPill();
      return w && w.mapped ? w : null;
    });
    const shape = await until('the page to declare its box', 10000, async () => {
      await env.h.movePointer(720, 40);
      const s = await env.h.inputShape(shown.id);
      return s.rects.length === 1 ? s : null;
    });
    assert.equal(shape.y, 12, '12 px below the top');
    assert.equal(shape.x, Math.trunc((1440 - shape.width) / 2), 'centred');
    const [bx, by, bw, bh] = shape.rects[0];
    assert.ok(bw > 0 && bh > 0 && bw < shape.width && bh < shape.height, `the box only: ${JSON.stringify(shape)}`);
    // The pointer far away: after three ticks clicks pass through everywhere.
    await env.h.movePointer(5, 880);
    await until('clicks let through', 5000, async () => (await env.h.inputShape(shown.id)).rects.length === 0);
    assert.ok(bx >= 0 && by >= 0);

    // Where "Start Notetaker" is, from the meeting pill's own page; then a real click on it.
    const session = env.h.session;
    const current = await env.h.request('GET', `/session/${session}/window`);
    const handles = await env.h.request('GET', `/session/${session}/window/handles`);
    let button = null;
    for (const handle of handles) {
      await env.h.request('POST', `/session/${session}/window`, { handle });
      button = await env.h.execute(() => {
        if (!document.querySelector('[data-view="meetingpill"]')) return null;
        const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Start Notetaker');
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      if (button) break;
    }
    await env.h.request('POST', `/session/${session}/window`, { handle: current });
    assert.ok(button, 'the meeting pill page shows "Start Notetaker"');
    await env.xdotool('mousemove', '--sync', String(Math.round(shape.x + button.x)), String(Math.round(shape.y + button.y)));
    await until('clicks taken over the box', 5000, async () => (await env.h.inputShape(shown.id)).rects.length === 1);
    await env.xdotool('click', '1');
    await until('the pill hidden', 5000, async () => !(await meetingPill()).mapped);
    await until('meeting:open-notetaker', 5000, async () => (await events('meeting:open-notetaker')).length > 0);
    const main = (await env.h.windows(env.pid)).find((w) => w.role === 'main');
    assert.equal(main.mapped, true, 'the main window is shown');

    recorder.kill('SIGTERM');
    await until('meeting:ended', 10000, async () => (await events('meeting:ended')).length > 0);

    // Another application's call: the pill comes up and goes with the recording.
    recorder = holdMicrophone('com.hnc.Discord');
    await until('the second detection', 15000, async () => (await events('meeting:detected')).length > 1);
    assert.deepEqual((await events('meeting:detected'))[1][1], { bundle_id: 'com.hnc.discord', app_name: 'Discord' });
    await until('the meeting pill on screen again', 10000, async () => (await meetingPill()).mapped);
    recorder.kill('SIGTERM');
    await until('the second meeting:ended', 10000, async () => (await events('meeting:ended')).length > 1);
    await until('the pill hidden by the end', 5000, async () => !(await meetingPill()).mapped);
  });

  test('the program reads a GTK Zoom window in a call through its reader', async () => {
    env.startAccessibilityBus();
    await env.openMeetingWindow(['Zoom Meeting', 'Ana, unmuted, speaking', 'Myself video, Ben, muted', 'Carla, muted']);
    // Opened last, so in front where a window manager keeps one: the window
    // system alone would see no call.
    await env.openMeetingWindow(['Zoom Meeting - Settings', 'Dana, unmuted, speaking']);

    const endedBefore = (await events('meeting:ended')).length;
    recorder = holdMicrophone('org.example.recorder');
    const started = Date.now();
    const seen = () => events('meeting:detected').then((l) => l.filter(([, p]) => p.bundle_id === 'org.example.recorder'));
    await until('the unknown recorder detected', 20000, async () => (await seen()).length > 0);
    const after = Date.now() - started;
    console.log(`unknown application detected after ${after} ms`);
    // Outside a call an unknown application is announced after 8 s held.
    assert.ok(after < 8000, `detected as during a call (${after} ms)`);
    assert.equal(childrenNamed(env.pid, 'ax-reader').length, 1, 'the program reads through one reader');

    recorder.kill('SIGTERM');
    await until('its meeting:ended', 10000, async () => (await events('meeting:ended')).length > endedBefore);
  });
});
