// The real program under its own X server, its pill window driven through
// WebDriver: which windows are on screen at launch, the command bridge (app
// commands, events, unknown commands, the permission table), the embedded
// files and the navigation rule of the windows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Harness, freePort, sleep, until } from './harness.mjs';

const BIN = process.env.CORVOLIN_BIN;

// Calls one command from the page; resolves with {ok, value} or {ok:false, error}.
function invokeInPage(cmd, args, done) {
  window.__CORVOLIN_IPC__.invoke(cmd, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }),
  );
}

describe('corvolin under WebDriver', () => {
  const h = new Harness();
  let pid = null;

  before(async () => {
    await h.start(BIN);
    pid = h.programPid(BIN);
    assert.ok(pid, 'the program runs as the driver\'s child');
    // The session starts once the pill's page is up; wait for its bridge.
    await until('the pill page', 30000, async () =>
      h.execute(() => document.readyState === 'complete' && typeof window.__CORVOLIN_IPC__ === 'object'));
  });

  after(async () => {
    await h.stop();
  });

  test('at launch only the pill is on screen; main and meetingpill exist hidden', async () => {
    const windows = await until('the three windows', 15000, async () => {
      const w = await h.windows(pid);
      return w.length >= 3 && w.some((x) => x.role === 'pill' && x.mapped) ? w : null;
    });
    const byRole = Object.fromEntries(windows.map((w) => [w.role, w]));
    assert.deepEqual(Object.keys(byRole).sort(), ['main', 'meetingpill', 'pill']);
    assert.equal(byRole.pill.mapped, true);
    assert.equal(byRole.main.mapped, false);
    assert.equal(byRole.meetingpill.mapped, false);
    assert.deepEqual([byRole.pill.width, byRole.pill.height], [480, 260]);
  });

  test('the session drives the pill page, which knows its label', async () => {
    const [href, label] = await h.execute(() => [location.href, window.__CORVOLIN_IPC__.label]);
    assert.equal(href, 'corvolin://localhost/index.html');
    assert.equal(label, 'pill');
  });

  test('plugin:app|version answers the version', async () => {
    const r = await h.executeAsync(invokeInPage, 'plugin:app|version', {});
    assert.deepEqual(r, { ok: true, value: '0.2.0' });
  });

  test('an event emitted by the page reaches its listener, payload intact', async () => {
    // Quotes, a script end tag, a line separator and non-ASCII text must
    // survive the trip into the page's script unchanged.
    const payload = { n: 1, s: 'quote" apostrophe\' back\\slash </script> \u2028 ünï 🎙' };
    const r = await h.executeAsync((payload, done) => {
      const ipc = window.__CORVOLIN_IPC__;
      const heard = new Promise((resolve) => {
        const off = ipc.subscribe((name, p) => {
          if (name === 'e2e:ping') {
            off();
            resolve(p);
          }
        });
      });
      const timeout = new Promise((resolve) => setTimeout(() => resolve('no event within 10 s'), 10000));
      ipc
        .invoke('plugin:event|listen', { event: 'e2e:ping' })
        .then((id) => ipc.invoke('plugin:event|emit', { event: 'e2e:ping', payload }).then(() => id))
        .then((id) => Promise.race([heard, timeout]).then((p) => done({ id, p })))
        .catch((e) => done({ error: String(e) }));
    }, payload);
    assert.equal(r.error, undefined);
    assert.equal(typeof r.id, 'number');
    assert.deepEqual(r.p, payload);
  });

  test('commands: unknown, refused by the permission table, admitted', async (t) => {
    const cases = [
      ['no_such_command', {}, (r) => assert.deepEqual(r, { ok: false, error: 'Command no_such_command not found' })],
      ['plugin:window|set_size', { size: { Logical: { width: 10, height: 10 } } }, (r) => {
        assert.equal(r.ok, false);
        assert.match(r.error, /not allowed by ACL$/);
      }],
      ['plugin:window|start_dragging', {}, (r) => assert.equal(r.ok, true, JSON.stringify(r))],
    ];
    for (const [cmd, args, check] of cases) {
      await t.test(cmd, async () => check(await h.executeAsync(invokeInPage, cmd, args)));
    }
  });

  test('the page reads the settings and gets the exact text for a wrong argument', async () => {
    const got = await h.executeAsync(invokeInPage, 'get_settings', {});
    assert.equal(got.ok, true, JSON.stringify(got));
    assert.equal(got.value.version, 3);
    assert.equal(typeof got.value.hotkeys, 'object');
    const bad = await h.executeAsync(invokeInPage, 'set_settings', { settings: 'not a record' });
    assert.deepEqual(bad, {
      ok: false,
      error: 'invalid args `settings` for command `set_settings`: invalid type: string "not a record", expected struct Settings',
    });
  });

  test('a call whose args are not an object is refused', async () => {
    for (const args of [5, [1], null, 'text']) {
      const r = await h.executeAsync(invokeInPage, 'plugin:app|version', args);
      assert.equal(r.ok, false, JSON.stringify(args));
      assert.match(r.error, /expected an object/);
    }
  });

  test('embedded files are served with their type; unknown paths are 404', async () => {
    const r = await h.executeAsync((done) => {
      Promise.all([
        fetch('/index.html').then(async (res) => [res.status, res.headers.get('content-type'), (await res.text()).includes('id="root"')]),
        fetch('/no/such/file.js').then((res) => res.status),
      ]).then(done, (e) => done(String(e)));
    });
    assert.equal(r[0][0], 200);
    assert.match(r[0][1], /^text\/html/);
    assert.equal(r[0][2], true);
    assert.equal(r[1], 404);
  });

  test('the window refuses to navigate away from the application', async () => {
    const port = await freePort();
    await h.execute((url) => { location.href = url; }, `http://127.0.0.1:${port}/`);
    await sleep(1000);
    const [href, bridge] = await h.execute(() => [location.href, typeof window.__CORVOLIN_IPC__]);
    assert.equal(href, 'corvolin://localhost/index.html');
    assert.equal(bridge, 'object');
  });
});
