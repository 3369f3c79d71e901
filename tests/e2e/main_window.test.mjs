// The main window of the real program for a signed-out user past onboarding:
// the sign-in gate, "Continue with Google" through an opener that follows the
// sign-in address like a browser, the account-service peer completing the
// sign-in, and the shell with the user's name; then the update notice offers
// a release signed with a key this build does not trust, downloads it to the
// end, fails, and leaves the program's tree as it was. The program runs as an
// installed copy (laid out by `cmake --install`), since a copy in its build
// tree refuses to update before downloading anything.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Harness, startPeer, stopProcess, until } from './harness.mjs';
import { sessionToken } from './dictation_env.mjs';

const BIN = process.env.CORVOLIN_BIN;
const BINARY_DIR = process.env.CORVOLIN_BINARY_DIR || path.resolve(path.dirname(BIN || '.'));
const OPENER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'opener.mjs');
const USER = { id: 'e2e-main', name: 'Ada Tester', email: 'ada@example.test' };
// Kept beside the build for a look at the real window.
const SCREENSHOT = path.join(BINARY_DIR, 'main-window.png');
const run = promisify(execFile);
// The manifest's key of this machine's platform.
const PLATFORM = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7' }[process.arch] || process.arch}`;
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The download page the build was configured with (the failure names it).
function downloadUrl() {
  const cache = fs.readFileSync(path.join(BINARY_DIR, 'CMakeCache.txt'), 'utf8');
  return /^CORVOLIN_DOWNLOAD_URL:[A-Z]+=(.*)$/m.exec(cache)[1];
}

// A release 0.2.1 whose package (a few MB, so that the download reports
// progress) is signed with a key made now, which the build does not carry.
async function untrustedRelease(dir) {
  const releases = path.join(dir, 'releases');
  const content = path.join(dir, 'content');
  fs.mkdirSync(path.join(content, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(content, 'bin', 'corvolin'), crypto.randomBytes(3 << 20), { mode: 0o755 });
  fs.mkdirSync(releases);
  const pkg = path.join(releases, 'corvolin-0.2.1.tar.gz');
  await run('tar', ['-czf', pkg, '-C', content, 'bin']);
  await run('minisign', ['-G', '-W', '-p', path.join(dir, 'k.pub'), '-s', path.join(dir, 'k.key')]);
  await run('minisign', ['-S', '-s', path.join(dir, 'k.key'), '-m', pkg, '-x', `${pkg}.minisig`]);
  return { releases, pkg };
}

describe('the main window of a signed-out user', () => {
  const h = new Harness();
  let peer = null;
  let tmp = null;
  let openerLog = '';
  let pid = null;
  let release = null;
  let program = null;
  let prefix = null;
  let trees = null;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-main-'));
    prefix = path.join(tmp, 'prefix');
    await run('cmake', ['--install', BINARY_DIR, '--prefix', prefix]);
    program = path.join(prefix, 'bin', 'corvolin');
    release = await untrustedRelease(tmp);
    const started = await startPeer(BINARY_DIR, ['--sign-in-token', sessionToken(), '--sign-in-user', JSON.stringify(USER),
      '--updates', release.releases]);
    peer = started.peer;
    fs.writeFileSync(path.join(release.releases, 'updater.json'), JSON.stringify({
      version: '0.2.1',
      notes: 'A test release.',
      pub_date: '2026-12-01T10:00:00Z',
      platforms: {
        [PLATFORM]: {
          url: `${started.ready.updates}/corvolin-0.2.1.tar.gz`,
          signature: fs.readFileSync(`${release.pkg}.minisig`).toString('base64'),
        },
      },
    }));
    trees = snapshot();
    // Past onboarding, no session: the gate is what the window shows.
    const data = path.join(tmp, 'data');
    fs.mkdirSync(path.join(data, 'com.corvolin.app'), { recursive: true });
    fs.writeFileSync(path.join(data, 'com.corvolin.app', 'settings.json'), JSON.stringify({ onboarded: true }));
    openerLog = path.join(tmp, 'opened.txt');
    await h.start(program, {
      args: ['--automation', '--automation-window=main'],
      env: {
        XDG_DATA_HOME: data,
        CORVOLIN_SYNC_BASE: started.ready.base,
        CORVOLIN_LOGIN_BASE: started.ready.login,
        CORVOLIN_OPENER: OPENER,
        CORVOLIN_OPENER_LOG: openerLog,
        CORVOLIN_UPDATE_ENDPOINT: `${started.ready.updates}/updater.json`,
      },
    });
    pid = await until('the program', 15000, async () => h.programPid(program));
    await until('the main page', 30000, async () =>
      h.execute(() => document.readyState === 'complete' && window.__CORVOLIN_IPC__?.label === 'main'));
  });

  after(async () => {
    await h.stop();
    if (peer) await stopProcess(peer);
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  // The program files of the installed copy and of the build tree.
  const snapshot = () => ({
    installed: fs.readdirSync(prefix, { recursive: true }).sort()
      .map((f) => [f, fs.statSync(path.join(prefix, f)).isFile() ? sha256(path.join(prefix, f)) : 'dir']),
    build: sha256(BIN),
  });
  const text = (selector) => h.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
  // A real click through the driver on the element `value` finds.
  const click = async (using, value) => {
    const el = await h.request('POST', `/session/${h.session}/element`, { using, value });
    const id = Object.values(el)[0];
    await h.request('POST', `/session/${h.session}/element/${id}/click`, {});
  };

  test('gate, Google sign-in through the browser, then the shell with the user', async () => {
    await h.executeAsync((done) => window.__CORVOLIN_IPC__.invoke('show_main', {}).then(() => done(true), done));
    const title = await until('the gate', 20000, async () => text('.gate-title'));
    assert.equal(title, 'Welcome back');

    await click('css selector', '[data-action="google"]');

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

  test('an update signed with a key the build does not trust: offered, downloaded, refused', async () => {
    const chip = await until('the update notice', 30000, async () => text('.update-chip-text'));
    assert.equal(chip, 'Update available');
    // What the chip says and what the download's channel carries, as it
    // happens: the page moves on from each phase faster than a poll sees.
    await h.execute(() => {
      const seen = { chips: [], events: [] };
      window.__updateSeen = seen;
      const ipc = window.__CORVOLIN_IPC__;
      const channel = ipc.channel.bind(ipc);
      ipc.channel = (fn) => channel((m) => {
        seen.events.push(m);
        fn(m);
      });
      const note = () => {
        const t = document.querySelector('.update-chip-text')?.textContent ?? null;
        if (t !== null && t !== seen.chips[seen.chips.length - 1]) seen.chips.push(t);
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;
    });
    await click('css selector', '[data-part="update-chip"]');
    await click('xpath', '//*[@data-part="update-dialog"]//button[normalize-space()="Update now"]');
    await until('the failure', 60000, async () => (await text('.update-chip-text')) === 'Update failed');
    assert.equal(await text('.update-error'),
      `The update couldn't be installed. You can download the latest build from ${downloadUrl()}.`);

    const seen = await h.execute(() => window.__updateSeen);
    // The whole package came down, reported to the end, before the check
    // of its signature refused it.
    const size = fs.statSync(release.pkg).size;
    const [first, ...rest] = seen.events;
    assert.deepEqual(first, { event: 'Started', data: { contentLength: size } });
    assert.deepEqual(rest[rest.length - 1], { event: 'Finished' });
    const progress = rest.slice(0, -1);
    assert.ok(progress.length > 0 && progress.every((e) => e.event === 'Progress'));
    assert.equal(progress.reduce((n, e) => n + e.data.chunkLength, 0), size);
    // The chip followed: the offer, the download below 100 % until the
    // package was all there, then installing (at 100 %), then the failure.
    assert.equal(seen.chips[0], 'Update available');
    assert.equal(seen.chips[seen.chips.length - 1], 'Update failed');
    const percents = seen.chips.map((c) => /^Updating… (\d+)%$/.exec(c)).filter(Boolean).map((m) => Number(m[1]));
    assert.ok(percents.length > 0, seen.chips.join(' | '));
    assert.ok(percents.every((p, i) => p <= 99 && (i === 0 || p >= percents[i - 1])), seen.chips.join(' | '));
    assert.deepEqual(seen.chips.slice(-2), ['Installing…', 'Update failed']);

    // Nothing of the installed copy or the build tree changed, and the
    // refused download is gone.
    assert.deepEqual(snapshot(), trees);
    const left = fs.readdirSync(path.join(tmp, 'data'), { recursive: true })
      .filter((f) => path.basename(String(f)) === 'update.tar.gz');
    assert.deepEqual(left, []);
  });
});
