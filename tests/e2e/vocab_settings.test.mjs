// The Dictionary section and the settings dialog of the real program for a
// signed-in user past onboarding: words added by the dialog and a starter
// chip, a favourite and a deletion reach dictionary.json; the dictation key
// set to F13 reaches settings.json and restarts the hotkey program; German
// is added; Cloud sync and "Sync now" reach the account-service peer.
// Screenshots of the list and the dialog are kept beside the build.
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
const USER = { id: 'e2e-vocab', name: 'Ada Tester', email: 'ada@example.test' };

// The arguments of the program's hotkey program (its child), or null.
function tapArgs(pid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== pid) continue;
      const argv = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
      if (argv[0]?.endsWith('hotkey-tap')) return { pid: Number(entry), argv };
    } catch { /* the process went away */ }
  }
  return null;
}

describe('dictionary and settings of a signed-in user', () => {
  const h = new Harness();
  const requests = [];
  let peer = null;
  let tmp = null;
  let data = null;
  let pid = null;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-vocab-'));
    const started = await startPeer(BINARY_DIR, ['--sign-in-token', sessionToken(), '--sign-in-user', JSON.stringify(USER)],
      (j) => requests.push(`${j.method} ${j.path}`));
    peer = started.peer;
    data = path.join(tmp, 'data');
    fs.mkdirSync(path.join(data, 'com.corvolin.app'), { recursive: true });
    fs.writeFileSync(path.join(data, 'com.corvolin.app', 'settings.json'), JSON.stringify({ onboarded: true }));
    await h.start(BIN, {
      args: ['--automation', '--automation-window=main'],
      env: {
        XDG_DATA_HOME: data,
        CORVOLIN_SYNC_BASE: started.ready.base,
        CORVOLIN_LOGIN_BASE: started.ready.login,
        CORVOLIN_OPENER: OPENER,
        CORVOLIN_OPENER_LOG: path.join(tmp, 'opened.txt'),
      },
    });
    pid = await until('the program', 15000, async () => h.programPid(BIN));
    await until('the main page', 30000, async () =>
      h.execute(() => document.readyState === 'complete' && window.__CORVOLIN_IPC__?.label === 'main'));
    await h.executeAsync((done) => window.__CORVOLIN_IPC__.invoke('show_main', {}).then(() => done(true), done));
    await until('the gate', 20000, async () => h.execute(() => document.querySelector('.gate-title')?.textContent ?? null));
    await click('[data-action="google"]');
    await until('the shell', 20000, async () => h.execute(() => document.querySelector('.nav-label') !== null));
  });

  after(async () => {
    await h.stop();
    if (peer) await stopProcess(peer);
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  async function click(selector) {
    const el = await until(selector, 15000, async () => {
      try {
        return await h.request('POST', `/session/${h.session}/element`, { using: 'css selector', value: selector });
      } catch {
        return null;
      }
    });
    await h.request('POST', `/session/${h.session}/element/${Object.values(el)[0]}/click`, {});
  }
  async function type(selector, text) {
    const el = await h.request('POST', `/session/${h.session}/element`, { using: 'css selector', value: selector });
    await h.request('POST', `/session/${h.session}/element/${Object.values(el)[0]}/value`, { text });
  }
  const texts = (selector) => h.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
  const appDir = () => path.join(data, 'com.corvolin.app');
  function dictionary() {
    const profiles = path.join(appDir(), 'profiles');
    for (const p of fs.readdirSync(profiles)) {
      const f = path.join(profiles, p, 'dictionary.json');
      if (fs.existsSync(f)) return JSON.parse(fs.readFileSync(f, 'utf8'));
    }
    return [];
  }
  async function screenshot(name) {
    await h.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    const png = Buffer.from(await h.request('GET', `/session/${h.session}/screenshot`), 'base64');
    const main = (await h.windows(pid)).find((w) => w.role === 'main');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [main.width, main.height]);
    fs.writeFileSync(path.join(BINARY_DIR, name), png);
  }

  test('words by the dialog and a chip, a favourite, a deletion: dictionary.json holds them', async () => {
    await click('[data-nav="dictionary"]');
    await until('the dictionary', 15000, async () => h.execute(() => document.querySelector('[data-section="dictionary"]') !== null));
    await click('.add-new');
    await type('[data-field="word"]', 'Zorblatt');
    await click('.list-dialog [data-action="save"]');
    await click('.chip[data-chip="Kubernetes"]');
    await until('two rows', 15000, async () => (await texts('.list-row')).length === 2);
    await click('.list-row:first-child [data-action="favorite"]');
    const stored = await until('the favourite stored', 15000, async () => {
      const rows = dictionary();
      return rows.some((r) => r.favorite) ? rows : null;
    });
    assert.deepEqual(stored.map((r) => r.word).sort(), ['Kubernetes', 'Zorblatt']);
    await screenshot('dictionary-list.png');

    const ids = await h.execute(() => [...document.querySelectorAll('.list-row')].map((e) => e.getAttribute('data-id')));
    await click(`.list-row[data-id="${ids[1]}"] [data-action="delete"]`);
    const after = await until('the tombstone', 15000, async () => {
      const rows = dictionary();
      return rows.some((r) => r.deleted) ? rows : null;
    });
    const gone = after.find((r) => r.id === ids[1]);
    assert.equal(gone.deleted, true);
    assert.equal(after.filter((r) => !r.deleted).length, 1);
  });

  test('F13 for dictation, German, Cloud sync and Sync now', async () => {
    const before = await until('the hotkey program', 20000, async () => tapArgs(pid));
    await click('.profile-trigger');
    await h.execute(() => [...document.querySelectorAll('.menu-item')].find((e) => e.textContent.includes('Settings')).click());
    await until('the dialog', 15000, async () => h.execute(() => document.querySelector('[data-hotkey="dictate"]') !== null));
    await h.execute(() => {
      const s = document.querySelector('[data-hotkey="dictate"]');
      s.value = 'f13';
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const settingsFile = path.join(appDir(), 'settings.json');
    await until('settings.json with f13', 15000, async () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).hotkeys?.dictate === 'f13');
    const restarted = await until('the hotkey program restarted', 20000, async () => {
      const t = tapArgs(pid);
      return t && t.pid !== before.pid ? t : null;
    });
    assert.equal(restarted.argv[1], 'f13');
    await screenshot('settings-dialog.png');

    await click('[data-panel-link="languages"]');
    await click('[data-picker="spoken"] .picker-button');
    await click('.picker-entry[data-code="de"]');
    await until('German stored', 15000, async () =>
      (JSON.parse(fs.readFileSync(settingsFile, 'utf8')).languages?.languages ?? []).includes('de'));

    await click('[data-panel-link="data"]');
    await click('[data-mode="cloud"]');
    await until('cloud stored', 15000, async () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).data?.storage_mode === 'cloud');
    const pushes = requests.filter((r) => r.startsWith('POST /sync/mutations') || r.startsWith('GET /sync')).length;
    await click('[data-action="sync-now"]');
    const status = await until('the sync outcome', 30000, async () => {
      const [t] = await texts('.sync-status');
      return t === 'Synced just now' ? t : null;
    });
    assert.equal(status, 'Synced just now');
    assert.ok(requests.filter((r) => r.startsWith('POST /sync/mutations') || r.startsWith('GET /sync')).length > pushes, 'the peer got the pass');
  });
});
