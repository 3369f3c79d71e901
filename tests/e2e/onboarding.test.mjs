// A new user's first run in the real program: onboarding in the main window,
// sign-in through the account-service peer and an opener that follows the
// sign-in address like a browser, permissions, two interests, German, done;
// then the home view over a history fixture in the user's profile, with Copy
// to the X clipboard, Re-transcribe through the peer's polish, and Delete.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Harness, startPeer, stopProcess, until } from './harness.mjs';
import { sessionToken } from './dictation_env.mjs';

const run = promisify(execFile);
const BIN = process.env.CORVOLIN_BIN;
const BINARY_DIR = process.env.CORVOLIN_BINARY_DIR || path.resolve(path.dirname(BIN || '.'));
const OPENER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'opener.mjs');
const POLISHED = 'Polished again by the service.';
const USER = { id: 'e2e-new', name: 'Nia Newcomer', email: 'nia@example.test' };
// Kept beside the build for a look at the real window.
const SCREENSHOT = path.join(BINARY_DIR, 'home-view.png');

// Three dictations: two today, one yesterday (a streak of two days).
function historyFixture(now) {
  const day = 86_400_000;
  const entry = (id, ts, polished, app) => ({
    id, ts, raw: polished.toLowerCase(), polished, app, profile: 'work',
    updated_at: ts, rev: 1, deleted: false, dirty: false,
  });
  return [
    entry('h3', now - 60_000, 'Send the draft to Jana today.', 'Mail'),
    entry('h2', now - 3_600_000, 'Book the room for Friday.', 'Calendar'),
    entry('h1', now - day, 'Notes from the standup meeting.', 'Editor'),
  ];
}

describe('a new user walks through onboarding to the home view', () => {
  const h = new Harness();
  let peer = null;
  let tmp = null;
  let data = null;
  let pid = null;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-onboarding-'));
    const started = await startPeer(BINARY_DIR, ['--sign-in-token', sessionToken(), '--sign-in-user', JSON.stringify(USER),
      '--new-user', '--polish', POLISHED]);
    peer = started.peer;
    // A new user: no settings, no session; the history waits in the profile
    // the sign-in leads to.
    data = path.join(tmp, 'data', 'com.corvolin.app');
    const profile = path.join(data, 'profiles', `u_${USER.id}`);
    fs.mkdirSync(profile, { recursive: true });
    fs.writeFileSync(path.join(profile, 'history.json'), JSON.stringify(historyFixture(Date.now()), null, 2));
    await h.start(BIN, {
      args: ['--automation', '--automation-window=main'],
      env: {
        XDG_DATA_HOME: path.join(tmp, 'data'),
        CORVOLIN_SYNC_BASE: started.ready.base,
        CORVOLIN_LOGIN_BASE: started.ready.login,
        CORVOLIN_OPENER: OPENER,
        CORVOLIN_OPENER_LOG: path.join(tmp, 'opened.txt'),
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
  const step = () => h.execute(() => document.querySelector('[data-part="onboarding"]')?.getAttribute('data-step') ?? null);
  // A real click through the driver; the element is scrolled into the
  // middle of its scrolling section first.
  const click = async (selector) => {
    await h.execute((s) => {
      document.querySelector(s)?.scrollIntoView({ block: 'center' });
      return true;
    }, selector);
    const el = await h.request('POST', `/session/${h.session}/element`, { using: 'css selector', value: selector });
    await h.request('POST', `/session/${h.session}/element/${Object.values(el)[0]}/click`, {});
  };
  const clickNext = async (from) => {
    await click(`[data-part="onboarding"][data-step="${from}"] [data-action="next"]`);
    await until(`the step after ${from}`, 15000, async () => (await step()) !== from);
  };

  test('sign-in, permissions, interests, German, done; then the home view and its actions', async () => {
    await h.executeAsync((done) => window.__CORVOLIN_IPC__.invoke('show_main', {}).then(() => done(true), done));
    assert.equal(await until('onboarding', 20000, step), 'signin');

    await click('[data-action="google"]');
    await until('the signed-in note', 20000, async () =>
      h.execute(() => !document.querySelector('[data-step="signin"] [data-action="next"]')?.disabled));
    await clickNext('signin');

    // Permissions: whatever this machine allows, "Next" or "Skip for now" goes on.
    assert.equal(await step(), 'permissions');
    await clickNext('permissions');

    assert.equal(await step(), 'about');
    const chips = await h.execute(() => [...document.querySelectorAll('[data-chip]')].slice(0, 2).map((c) => c.dataset.chip));
    assert.equal(chips.length, 2);
    for (const c of chips) await click(`[data-chip="${c}"]`);
    await clickNext('about');

    assert.equal(await step(), 'language');
    await until('the language list', 15000, async () =>
      h.execute(() => [...document.querySelectorAll('.lang-select option')].some((o) => o.value === 'de')));
    await h.execute(() => {
      const select = document.querySelector('.lang-select');
      select.value = 'de';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    });
    await clickNext('language');

    assert.equal(await step(), 'done');
    await click('[data-action="finish"]');
    await until('the home view', 20000, async () => h.execute(() => !!document.querySelector('[data-section="home"]')));

    const settings = JSON.parse(fs.readFileSync(path.join(data, 'settings.json'), 'utf8'));
    assert.deepEqual(settings.interests, chips);
    assert.deepEqual(settings.languages.languages, ['de']);
    assert.ok(fs.existsSync(path.join(data, 'profiles', `u_${USER.id}`, 'onboarded')));

    // The fixture's figures: two days in a row, three dictations.
    assert.equal(await until('the streak', 10000, async () => text('.streak-count')), '2 day streak');
    await until('the history rows', 10000, async () =>
      (await h.execute(() => document.querySelectorAll('.entry').length)) === 3 || null);

    // Copy puts the text on the X clipboard.
    await click('.entry[data-id="h3"] [data-action="copy"]');
    const clip = await until('the clipboard', 10000, async () => {
      try {
        const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: h.display } });
        return stdout === 'Send the draft to Jana today.' ? stdout : null;
      } catch {
        return null;
      }
    });
    assert.equal(clip, 'Send the draft to Jana today.');

    // Re-transcribe replaces the entry's text by the service's polish.
    await click('.entry[data-id="h1"] [data-action="retranscribe"]');
    assert.equal(await until('the new polish', 15000, async () => {
      const t = await text('.entry[data-id="h1"] .entry-text');
      return t === POLISHED ? t : null;
    }), POLISHED);

    // Delete removes the entry from the view and from the file.
    await click('.entry[data-id="h2"] [data-action="delete"]');
    await until('the deletion', 10000, async () =>
      (await h.execute(() => !document.querySelector('.entry[data-id="h2"]'))) || null);
    const kept = await until('the history file', 10000, async () => {
      const list = JSON.parse(fs.readFileSync(path.join(data, 'profiles', `u_${USER.id}`, 'history.json'), 'utf8'));
      return list.every((e) => e.id !== 'h2' || e.deleted) ? list : null;
    });
    assert.ok(kept.some((e) => e.id === 'h3' && !e.deleted));

    // A screenshot at the window's real size.
    const main = (await h.windows(pid)).find((w) => w.role === 'main');
    assert.ok(main?.mapped);
    const png = Buffer.from(await h.request('GET', `/session/${h.session}/screenshot`), 'base64');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [main.width, main.height]);
    fs.writeFileSync(SCREENSHOT, png);
  });
});
