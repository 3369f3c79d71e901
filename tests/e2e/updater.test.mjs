// An installed copy of the real program (laid out by `cmake --install`) under
// its own X server, with the release peer on 127.0.0.1: it finds the newer
// release, refuses a package signed with a key other than the build's and
// leaves its tree alone; then, with its program file replaced the way an
// install replaces it (a rename over the old one), it is told to restart and
// comes back from the new file with its pill on screen.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { Harness, until } from './harness.mjs';

const run = promisify(execFile);
const BIN = process.env.CORVOLIN_BIN;
const BINARY_DIR = process.env.CORVOLIN_BINARY_DIR || path.dirname(BIN || '.');

function invokeInPage(cmd, args, done) {
  window.__CORVOLIN_IPC__.invoke(cmd, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }),
  );
}

// The manifest's key of this machine's platform.
const PLATFORM = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7' }[process.arch] || process.arch}`;

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

describe('an installed copy updates and restarts', () => {
  const h = new Harness();
  let work;
  let prefix;
  let program;
  let peer;
  let pid;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-e2e-updater-'));
    prefix = path.join(work, 'prefix');
    await run('cmake', ['--install', BINARY_DIR, '--prefix', prefix]);
    program = path.join(prefix, 'bin', 'corvolin');

    // A release signed with a key made now, which the build does not carry.
    const releases = path.join(work, 'releases');
    fs.mkdirSync(releases);
    await run('minisign', ['-G', '-W', '-p', path.join(work, 'k.pub'), '-s', path.join(work, 'k.key')]);
    const pkg = path.join(releases, 'corvolin-9.9.9.tar.gz');
    await run('tar', ['-czf', pkg, '-C', prefix, 'bin', 'share']);
    await run('minisign', ['-S', '-s', path.join(work, 'k.key'), '-m', pkg, '-x', `${pkg}.minisig`]);

    peer = spawn(path.join(BINARY_DIR, 'tests', 'corvolin_test_peer'), ['--updates', releases],
      { detached: true, stdio: ['pipe', 'pipe', 'inherit'] });
    const ready = await new Promise((resolve, reject) => {
      let text = '';
      peer.stdout.on('data', (d) => {
        text += d;
        const line = text.split('\n').find((l) => l.includes('"ready"'));
        if (line) resolve(JSON.parse(line));
      });
      peer.on('exit', (code) => reject(new Error(`the peer exited with ${code}`)));
    });
    fs.writeFileSync(path.join(releases, 'updater.json'), JSON.stringify({
      version: '9.9.9',
      notes: 'A test release.',
      pub_date: '2026-12-01T10:00:00Z',
      platforms: {
        [PLATFORM]: {
          url: `${ready.updates}/corvolin-9.9.9.tar.gz`,
          signature: fs.readFileSync(`${pkg}.minisig`).toString('base64'),
        },
      },
    }));

    await h.start(program, { env: { CORVOLIN_UPDATE_ENDPOINT: `${ready.updates}/updater.json` } });
    pid = h.programPid(program);
    assert.ok(pid, 'the installed program runs as the driver\'s child');
    await until('the pill page', 30000, async () =>
      h.execute(() => document.readyState === 'complete' && typeof window.__CORVOLIN_IPC__ === 'object'));
  });

  after(async () => {
    await h.stop();
    if (peer) {
      peer.stdin.end();
      try { process.kill(-peer.pid, 'SIGTERM'); } catch { /* gone */ }
    }
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('finds the newer release and refuses a package signed with another key', async () => {
    const found = await h.executeAsync(invokeInPage, 'plugin:updater|check', {});
    assert.deepEqual(found, {
      ok: true,
      value: { version: '9.9.9', currentVersion: '0.2.0', date: '2026-12-01T10:00:00Z', body: 'A test release.' },
    });
    const before = sha256(program);
    const installed = await h.executeAsync(invokeInPage, 'plugin:updater|download_and_install', {});
    assert.deepEqual(installed, { ok: false, error: 'the package is signed with another key' });
    assert.equal(sha256(program), before);
    assert.deepEqual(fs.readdirSync(prefix).sort(), ['bin', 'share']);
  });

  test('restart runs the program file as it is now, with its pill on screen', async () => {
    await until('the pill', 15000, async () => {
      const w = await h.windows(pid);
      return w.some((x) => x.role === 'pill' && x.mapped) ? w : null;
    });
    // Replace the program file as an install does: a new file renamed over it.
    fs.copyFileSync(program, `${program}.new`);
    fs.renameSync(`${program}.new`, program);
    assert.match(exeOf(pid), / \(deleted\)$/);

    await h.execute(() => {
      setTimeout(() => window.__CORVOLIN_IPC__.invoke('plugin:process|restart', {}), 100);
      return true;
    });
    await until('the restarted program with its pill', 30000, async () => {
      // The old windows went with the old program's X connection when it
      // was replaced (the server may hand the new ones the same ids).
      if (exeOf(pid) !== program) return false;
      const w = await h.windows(pid);
      return w.some((x) => x.role === 'pill' && x.mapped);
    });
    assert.equal(exeOf(pid), program);
  });
});
