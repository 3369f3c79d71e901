// The main window of the real program for a signed-out user past onboarding:
// the sign-in gate, "Continue with Google" through an opener that follows the
// sign-in address like a browser, the account-service peer completing the
// sign-in, and the shell with the user's name.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Harness, startPeer, stopProcess, until } from './harness.mjs';
import { sessionToken } from './dictation_env.mjs';

const BIN = process.env.CORVOLIN_BIN;
const BINARY_DIR = process.env.CORVOLIN_BINARY_DIR || path.resolve(path.dirname(BIN || '.'));
const OPENER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'opener.mjs');
const USER = { id: 'e2e-main', name: 'Ada Tester', email: 'ada@example.test' };
// Kept beside the build for a look at the real window.
const SCREENSHOT = path.join(BINARY_DIR, 'main-window.png');

describe('the main window of a signed-out user', () => {
  const h = new Harness();
  let peer = null;
  let tmp = null;
  let openerLog = '';
  let pid = null;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-main-'));
    const started = await startPeer(BINARY_DIR, ['--sign-in-token', sessionToken(), '--sign-in-user', JSON.stringify(USER)]);
    peer = started.peer;
    // Past onboarding, no session: the gate is what the window shows.
    const data = path.join(tmp, 'data');
    fs.mkdirSync(path.join(data, 'com.corvolin.app'), { recursive: true });
    fs.writeFileSync(path.join(data, 'com.corvolin.app', 'settings.json'), JSON.stringify({ onboarded: true }));
    openerLog = path.join(tmp, 'opened.txt');
    await h.start(BIN, {
      args: ['--automation', '--automation-window=main'],
      env: {
        XDG_DATA_HOME: data,
        CORVOLIN_SYNC_BASE: started.ready.base,
        CORVOLIN_LOGIN_BASE: started.ready.login,
        CORVOLIN_OPENER: OPENER,
        CORVOLIN_OPENER_LOG: openerLog,
      },
    });
    pid = await until('the program', 15000, async () => h.programPid(BIN));
    await until('the main page', 30000, async () =>
      h.execute(() => document.readyState === 'complete' && window.__CORVOLIN_IPC__?.label === 'main'));
  });

  after(async () => {
    await h.stop();
    if (peer) await stopProcess(peer);
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  const text = (selector) => h.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

  test('gate, Google sign-in through the browser, then the shell with the user', async () => {
    await h.executeAsync((done) => window.__CORVOLIN_IPC__.invoke('show_main', {}).then(() => done(true), done));
    const title = await until('the gate', 20000, async () => text('.gate-title'));
    assert.equal(title, 'Welcome back');

    const el = await h.request('POST', `/session/${h.session}/element`, {
      using: 'css selector',
      value: '[data-action="google"]',
    });
    const id = Object.values(el)[0];
    await h.request('POST', `/session/${h.session}/element/${id}/click`, {});

    const name = await until('the shell', 20000, async () => text('.profile-name'));
    assert.equal(name, USER.name);
    const opened = fs.readFileSync(openerLog, 'utf8').trim().split('\n');
    assert.equal(opened.length, 1);
    const address = new URL(opened[0]);
    assert.equal(address.searchParams.get('method'), 'google');
    assert.equal(address.searchParams.get('mode'), 'login');
    assert.deepEqual(
      await h.execute(() => [...document.querySelectorAll('.nav-label')].map((e) => e.textContent)),
      ['Home', 'Dictionary', 'Snippets', 'Style Matching', 'CorvoNote', 'Connectors'],
    );

    // The page fills the X window, which keeps its size.
    const main = (await h.windows(pid)).find((w) => w.role === 'main');
    assert.ok(main?.mapped);
    assert.deepEqual([main.width, main.height], [1120, 760]);
    // Two frames, so that the shot holds the shell and not the gate before it.
    await h.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    const png = Buffer.from(await h.request('GET', `/session/${h.session}/screenshot`), 'base64');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [main.width, main.height]);
    fs.writeFileSync(SCREENSHOT, png);
  });
});
