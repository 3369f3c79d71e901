// The real program started on its own X server with a temporary home and a
// signed-in session pointed at a loopback stand-in of the account service:
// the set-up lines come in order, the after-start-up work reaches the
// service about 2.5 s after start, and launching it again shows the running
// copy's main window instead of starting a second copy.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { programWindows, startXvfb, stopProcess, until } from './harness.mjs';

const BIN = process.env.CORVOLIN_BIN;

function base64url(value) {
  return Buffer.from(JSON.stringify(value)).toString('base64url');
}

describe('start-up of the real program', () => {
  let tmp;
  let xvfb;
  let program;
  let server;
  let output = '';
  const requests = [];
  let startedAt = 0;
  let launchEnv;

  before(async () => {
    assert.ok(BIN && fs.existsSync(BIN), `CORVOLIN_BIN does not name the program: ${BIN}`);
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-start-'));
    const home = path.join(tmp, 'home');
    const data = path.join(home, '.local', 'share');
    const appDir = path.join(data, 'com.corvolin.app');
    fs.mkdirSync(appDir, { recursive: true });
    // A session from an earlier version, token still in the file: it is read
    // (and moved to the keyring when one answers; none does here).
    const exp = Math.floor(Date.now() / 1000) + 3600;
    const token = `${base64url({ alg: 'none' })}.${base64url({ exp })}.sig`;
    fs.writeFileSync(path.join(appDir, 'auth.json'),
      JSON.stringify({ token, user: { id: 'u-e2e', email: 'e2e@example.test' } }), { mode: 0o600 });

    server = http.createServer((req, res) => {
      requests.push({ at: Date.now(), method: req.method, url: req.url, auth: req.headers.authorization });
      res.setHeader('content-type', 'application/json');
      if (req.url.startsWith('/orgs')) res.end(JSON.stringify({ orgs: [] }));
      else if (req.url.startsWith('/sync')) res.end(JSON.stringify({ items: [], cursor: 0, applied: [] }));
      else res.end('{}');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));

    xvfb = await startXvfb();
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      HOME: home,
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_RUNTIME_DIR: tmp,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(tmp, 'no-bus')}`,
      NO_AT_BRIDGE: '1',
      CORVOLIN_SYNC_BASE: `http://127.0.0.1:${server.address().port}`,
      CORVOLIN_RESOURCE_DIR: path.join(tmp, 'no-resources'),
    };
    delete env.WAYLAND_DISPLAY;
    startedAt = Date.now();
    program = spawn(BIN, [], { env, cwd: tmp, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    launchEnv = env;
    program.stdout.on('data', (d) => { output += d; });
    program.stderr.on('data', (d) => { output += d; });
  });

  after(async () => {
    await stopProcess(program);
    if (xvfb) await stopProcess(xvfb.proc);
    if (server) await new Promise((r) => server.close(r));
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('the set-up lines come in order', async () => {
    await until('the pill placed', 20000, async () => output.includes('[pill] placed'));
    const lines = output.split('\n');
    const at = (prefix) => lines.findIndex((l) => l.startsWith(prefix));
    const order = [
      '[app] icon asset unavailable; leaving the system icon unchanged',
      '[pill] overlay: ',
      '[pill] placed ',
    ].map(at);
    assert.ok(order.every((i) => i >= 0), output);
    assert.deepEqual([...order].sort((a, b) => a - b), order, output);
  });

  test('the after-start-up work reaches the service 2.5 s later, with the session', async () => {
    // The speech client's health probe (no session) and the connector catalog's
    // one refresh start with the set-up itself; the main window's page asks
    // whether onboarding is needed as soon as it has loaded, whenever that is.
    const early = new Set(['/health', '/v1/connectors', '/me/onboarding']);
    const first = await until('a request to the account service', 20000,
      async () => requests.find((r) => !early.has(r.url)));
    assert.ok(first.at - startedAt >= 2400, `first request (${first.method} ${first.url}) after ${first.at - startedAt} ms`);
    assert.match(first.auth || '', /^Bearer /);
    // The team lookup is one of the after-start-up requests, not necessarily the first.
    await until('the team request', 10000, async () => requests.some((r) => r.url.startsWith('/orgs')));
  });

  test('launching again shows the main window of the running copy', async () => {
    await until('the pill placed', 20000, async () => output.includes('[pill] placed'));
    const mainWindow = async () => (await programWindows(xvfb.display, program.pid)).find((w) => w.role === 'main');
    assert.equal((await until('the main window', 10000, mainWindow)).mapped, false);

    const again = spawn(BIN, [], { env: launchEnv, cwd: tmp, stdio: ['ignore', 'pipe', 'pipe'] });
    let said = '';
    again.stdout.on('data', (d) => { said += d; });
    again.stderr.on('data', (d) => { said += d; });
    const code = await new Promise((resolve) => again.on('exit', resolve));
    assert.equal(code, 0, said);
    assert.match(said, /^\[app\] already running; asked it to show its window$/m);

    await until('the main window shown', 10000, async () => (await mainWindow())?.mapped);
    assert.equal(program.exitCode, null, 'the running copy goes on');
  });
});
