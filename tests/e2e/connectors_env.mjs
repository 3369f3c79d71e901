// The real program's main window for a signed-in user whose connectors reach
// our MCP test server, all private to one run and stopped by `stop()`:
//   - a session bus of its own with gnome-keyring (dictation_env.mjs): the
//     session token is there, and the program keeps connector secrets there;
//   - corvolin_test_peer as the account service, behind a loopback front
//     that answers the connector catalog request with a patch routing each
//     named connector to tests/peers/mcp/server.mjs, as the program's child
//     or on 127.0.0.1 (the same patch is the program's cached one, so it is
//     in force from the first moment);
//   - the program under WebDriver (harness.mjs), its page the main window.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Harness, frontOf, startPeer, stopProcess, until } from './harness.mjs';
import { sessionToken, startKeyring, storeToken, USER_ID } from './dictation_env.mjs';

const run = promisify(execFile);
const BIN = process.env.CORVOLIN_BIN;
const BINARY_DIR = process.env.CORVOLIN_BINARY_DIR || path.resolve(path.dirname(BIN || '.'));

export const MCP_SERVER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'peers', 'mcp', 'server.mjs');
// Where the program keeps a connector's secret in the keyring.
const SECRET_ATTRS = (id) => ['service', 'com.corvolin.app.connectors', 'account', `${id}/token`];

export class ConnectorsEnv {
  // connectors: the ids routed to our server; http: each to a server of its
  // own on 127.0.0.1 started here (else the program starts the server as its
  // child, as GitHub's is); listDelayMs: how late the server answers each
  // tools/list; on: the connector layer's setting at start; secrets: id → a
  // secret stored before the program starts.
  constructor({ connectors = ['github'], http = false, listDelayMs = 0, on = false, secrets = {} } = {}) {
    this.opts = { connectors, http, listDelayMs, on, secrets };
    this.urls = {};
    this.h = new Harness();
    this.procs = [];
  }

  get dataDir() {
    return path.join(this.home, '.local', 'share', 'com.corvolin.app');
  }

  // The catalog patch: each connector routed to our server, shown as a
  // verified one.
  patch() {
    const args = ['--mode', 'connector', '--list-delay', String(this.opts.listDelayMs)];
    const connectors = {};
    for (const id of this.opts.connectors) {
      connectors[id] = {
        transport: this.opts.http
          ? { kind: 'http', url: this.urls[id], token_field: 'token' }
          : { kind: 'stdio', command: 'node', args: [MCP_SERVER, ...args], secret_env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'token' }, env: {} },
        availability: 'verified',
        max_risk: null,
        tool_risk: [],
        disabled: false,
        note: null,
      };
    }
    return { revision: 1, connectors };
  }

  async start() {
    if (!BIN || !fs.existsSync(BIN)) throw new Error(`CORVOLIN_BIN does not name the program: ${BIN}`);
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-connectors-'));
    this.home = path.join(this.tmp, 'home');
    fs.mkdirSync(this.dataDir, { recursive: true });

    const kr = await startKeyring(path.join(this.tmp, 'keyring'));
    this.procs.push(kr.keyring, kr.bus);
    this.keyringEnv = kr.env;
    const token = sessionToken();
    await storeToken(kr.env, token);
    for (const [id, value] of Object.entries(this.opts.secrets)) await this.storeSecret(id, value);

    if (this.opts.http) {
      for (const id of this.opts.connectors) {
        const server = spawn('node', [MCP_SERVER, '--http', '--mode', 'connector', '--list-delay', String(this.opts.listDelayMs)],
          { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
        this.procs.push(server);
        const port = await new Promise((resolve, reject) => {
          server.on('error', reject);
          server.stdout.once('data', (d) => resolve(Number(String(d).trim())));
        });
        server.stdout.resume();
        this.urls[id] = `http://127.0.0.1:${port}/mcp`;
      }
    }

    const { peer, ready } = await startPeer(BINARY_DIR, ['--token', token]);
    this.procs.push(peer);
    this.front = await frontOf(ready.base, { 'POST /v1/connectors': this.patch() });

    fs.writeFileSync(path.join(this.dataDir, 'connector_registry.json'), JSON.stringify(this.patch(), null, 2));
    fs.writeFileSync(path.join(this.dataDir, 'auth.json'),
      JSON.stringify({ user: { id: USER_ID, email: 'e2e@example.test', name: 'E2E User' } }, null, 2), { mode: 0o600 });
    fs.writeFileSync(path.join(this.dataDir, 'settings.json'),
      JSON.stringify({ onboarded: true, voice: { connectors: this.opts.on } }, null, 2));

    await this.h.start(BIN, {
      args: ['--automation', '--automation-window=main'],
      env: {
        HOME: this.home,
        XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
        XDG_CONFIG_HOME: path.join(this.home, '.config'),
        XDG_CACHE_HOME: path.join(this.home, '.cache'),
        DBUS_SESSION_BUS_ADDRESS: kr.address,
        CORVOLIN_SYNC_BASE: this.front.base,
      },
    });
    await until('the main page', 30000, async () =>
      this.h.execute(() => document.readyState === 'complete' && window.__CORVOLIN_IPC__?.label === 'main'));
    await this.h.executeAsync((done) => window.__CORVOLIN_IPC__.invoke('show_main', {}).then(() => done(true), done));
    await until('the shell', 30000, async () => this.h.execute(() => document.querySelector('[data-nav="connectors"]') !== null));
    return this;
  }

  // The connector's secret as the keyring holds it, or null.
  async secret(id) {
    try {
      const { stdout } = await run('secret-tool', ['lookup', ...SECRET_ATTRS(id)], { env: this.keyringEnv });
      return stdout;
    } catch {
      return null; // secret-tool exits 1 when there is no such item
    }
  }

  async storeSecret(id, value) {
    await new Promise((resolve, reject) => {
      const p = spawn('secret-tool', ['store', `--label=CorvoLin ${id}`, 'xdg:schema', 'com.corvolin.app.GenericPassword', ...SECRET_ATTRS(id)],
        { env: this.keyringEnv, stdio: ['pipe', 'ignore', 'pipe'] });
      let err = '';
      p.stderr.on('data', (d) => { err += d; });
      p.on('error', reject);
      p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store failed: ${err}`))));
      p.stdin.end(value);
    });
  }

  settings() {
    return JSON.parse(fs.readFileSync(path.join(this.dataDir, 'settings.json'), 'utf8'));
  }

  // What the program and the driver printed (for a failure's message).
  log() {
    return this.h.driverLog.slice(-4000);
  }

  async stop() {
    try {
      await this.h.stop();
    } finally {
      if (this.front) {
        this.front.server.closeAllConnections();
        await new Promise((r) => this.front.server.close(r));
      }
      this.front = null;
      for (const p of this.procs.reverse()) await stopProcess(p);
      this.procs = [];
      if (this.tmp) fs.rmSync(this.tmp, { recursive: true, force: true });
      this.tmp = null;
    }
  }
}
