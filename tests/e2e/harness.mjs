// Runs the real program for an end-to-end test: its own X server (Xvfb on a
// free display), WebKitWebDriver on a free loopback port, and a WebDriver
// session whose browser is the program started with --automation. Everything
// started here runs in its own process group and is stopped by `stop()`.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts corvolin_test_peer of the build in `binaryDir` with `args`; resolves
// with the process and its ready line. `onRequest` hears each request line.
export async function startPeer(binaryDir, args, onRequest = () => {}) {
  const peer = spawn(path.join(binaryDir, 'tests', 'corvolin_test_peer'), args, {
    detached: true,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  peer.on('error', () => {});
  const lines = readline.createInterface({ input: peer.stdout });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the peer did not start')), 15000);
    lines.on('line', (l) => {
      try {
        const j = JSON.parse(l);
        if (j.ready) {
          clearTimeout(timer);
          resolve(j);
        } else if (j.event === 'request') {
          onRequest(j);
        }
      } catch { /* not a JSON line */ }
    });
  });
  return { peer, ready };
}

// A loopback HTTP front of the service at `base`: a request whose "METHOD
// /path" is a key of `routes` is answered with that value as JSON (status
// 200), every other one is passed to `base` as it came. Resolves with
// {base, server}; `server.close()` stops it.
export async function frontOf(base, routes) {
  const target = new URL(base);
  const server = http.createServer((req, res) => {
    const key = `${req.method} ${new URL(req.url, 'http://x').pathname}`;
    if (key in routes) {
      req.resume();
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(routes[key]));
      return;
    }
    const onward = http.request({
      host: target.hostname,
      port: target.port,
      method: req.method,
      path: req.url,
      headers: { ...req.headers, host: target.host },
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    onward.on('error', () => res.destroy());
    req.pipe(onward);
  });
  server.on('connection', (socket) => socket.setNoDelay(true));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, server };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function onPath(name) {
  return (process.env.PATH || '').split(':').some((dir) => dir && fs.existsSync(path.join(dir, name)));
}

async function until(what, timeoutMs, fn) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// The top-level windows of process `pid` on `display`:
// [{id, role, mapped, x, y, width, height}].
async function programWindows(display, pid) {
  const env = { ...process.env, DISPLAY: display };
  let ids = [];
  try {
    const { stdout } = await run('xdotool', ['search', '--pid', String(pid)], { env });
    ids = stdout.split('\n').filter(Boolean);
  } catch { /* xdotool exits 1 when nothing matched */ }
  const out = [];
  for (const id of ids) {
    const { stdout: props } = await run('xprop', ['-id', id, 'WM_WINDOW_ROLE'], { env });
    const role = /WM_WINDOW_ROLE\(STRING\) = "(.*)"/.exec(props);
    if (!role) continue;
    const { stdout: info } = await run('xwininfo', ['-id', id], { env });
    out.push({
      id,
      role: role[1],
      mapped: /Map State: IsViewable/.test(info),
      x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)?.[1]),
      y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)?.[1]),
      width: Number(/Width: (\d+)/.exec(info)?.[1]),
      height: Number(/Height: (\d+)/.exec(info)?.[1]),
    });
  }
  return out;
}

// Reads a window's input shape through the X SHAPE extension (python3-xlib).
const INPUT_SHAPE_PY = `
import json, sys
from Xlib import display
from Xlib.ext import shape
d = display.Display()
w = d.create_resource_object('window', int(sys.argv[1], 0))
g = w.get_geometry()
at = d.screen().root.translate_coords(w, 0, 0)
r = w.shape_get_rectangles(shape.SK.Input)
print(json.dumps({'x': at.x, 'y': at.y, 'width': g.width, 'height': g.height,
                  'rects': [[x.x, x.y, x.width, x.height] for x in r.rectangles]}))
`;

// Debian's interpreter, which has the python3-xlib package; another python3
// first on the PATH may not.
function python3() {
  return fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
}

// Starts Xvfb on the first free display; resolves with {display, proc}.
async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    proc.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}: ${stderr}`));
    });
  });
  return { display, proc };
}

function killGroup(proc, signal = 'SIGTERM') {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  try {
    process.kill(-proc.pid, signal);
  } catch {
    try { proc.kill(signal); } catch { /* already gone */ }
  }
}

async function stopProcess(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((r) => proc.once('exit', r));
  killGroup(proc, 'SIGTERM');
  const done = await Promise.race([exited.then(() => true), sleep(3000).then(() => false)]);
  if (!done) {
    killGroup(proc, 'SIGKILL');
    await Promise.race([exited, sleep(2000)]);
  }
}

export class Harness {
  constructor() {
    this.procs = [];
    this.tmp = null;
    this.session = null;
    this.base = null;
    this.driverLog = '';
  }

  // Starts the X server, the driver and a session on the program `bin`;
  // `env` adds to (or overrides) the environment the program gets.
  async start(bin, { args = ['--automation'], env = {} } = {}) {
    if (!bin || !fs.existsSync(bin)) throw new Error(`CORVOLIN_BIN does not name the program: ${bin}`);
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-e2e-'));
    const home = path.join(this.tmp, 'home');
    fs.mkdirSync(home, { recursive: true });

    let display = process.env.DISPLAY;
    if (onPath('Xvfb')) {
      const x = await startXvfb();
      this.procs.push(x.proc);
      display = x.display;
    }
    if (!display) throw new Error('no X display: install Xvfb or set DISPLAY');
    this.display = display;

    this.env = {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_RUNTIME_DIR: this.tmp,
      // No session bus of the developer's desktop: the program must not find
      // (or be found by) anything outside this test.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(this.tmp, 'no-bus')}`,
      NO_AT_BRIDGE: '1',
      // The account service is a loopback address unless a test names its
      // own stand-in: nothing the program starts may leave this machine.
      CORVOLIN_SYNC_BASE: process.env.CORVOLIN_SYNC_BASE || 'http://127.0.0.1:9',
      // The updater's release manifest likewise: a dead loopback port unless
      // a test names its own.
      CORVOLIN_UPDATE_ENDPOINT: 'http://127.0.0.1:9/updater.json',
    };
    delete this.env.WAYLAND_DISPLAY;
    Object.assign(this.env, env);

    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    driver.stdout.on('data', (d) => { this.driverLog += d; });
    driver.stderr.on('data', (d) => { this.driverLog += d; });
    this.procs.push(driver);
    this.driver = driver;
    this.base = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', 15000, async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${this.driverLog}`);
      const r = await fetch(`${this.base}/status`);
      return r.ok;
    });

    const created = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: bin, args } },
      },
    });
    this.session = created.sessionId;
    return this;
  }

  async request(method, route, body) {
    const r = await fetch(`${this.base}${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const json = await r.json();
    if (!r.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${route}: ${v.error || r.status} ${v.message || ''}\n${this.driverLog}`);
    }
    return json.value;
  }

  // Runs `fn` (a function's source; its last argument is the callback) in the
  // current window's page and resolves with what it passed to the callback.
  async executeAsync(fn, ...args) {
    return this.request('POST', `/session/${this.session}/execute/async`, {
      script: `return (${fn}).apply(null, arguments);`,
      args,
    });
  }

  async execute(fn, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, {
      script: `return (${fn}).apply(null, arguments);`,
      args,
    });
  }

  // Clicks the element `selector` (a CSS selector, or an XPath when it starts
  // with "/") finds, waiting for it to appear, as a pointer would.
  async click(selector, timeoutMs = 15000) {
    const using = selector.startsWith('/') ? 'xpath' : 'css selector';
    const el = await until(selector, timeoutMs, async () => {
      try {
        return await this.request('POST', `/session/${this.session}/element`, { using, value: selector });
      } catch {
        return null;
      }
    });
    await this.request('POST', `/session/${this.session}/element/${Object.values(el)[0]}/click`, {});
  }

  // Types `text` into the element `selector` finds, as a keyboard would.
  async type(selector, text) {
    await this.request('POST', `/session/${this.session}/element/${await this.element(selector)}/value`, { text });
  }

  // The text of the first element `selector` finds, or null.
  async text(selector) {
    return this.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
  }

  // Makes the first window whose page `fn` (a function's source) answers
  // truthy the current one; resolves with its handle, or null.
  async switchToPage(fn) {
    const handles = await this.request('GET', `/session/${this.session}/window/handles`);
    for (const handle of handles) {
      await this.request('POST', `/session/${this.session}/window`, { handle });
      if (await this.execute(fn)) return handle;
    }
    return null;
  }

  // The first element of the current page that `css` selects (its WebDriver id).
  async element(css) {
    const v = await this.request('POST', `/session/${this.session}/element`, { using: 'css selector', value: css });
    return Object.values(v)[0];
  }

  // Empties an input element.
  async clear(css) {
    await this.request('POST', `/session/${this.session}/element/${await this.element(css)}/clear`, {});
  }

  // The program's process: the driver's child that runs `bin`.
  programPid(bin) {
    const real = fs.realpathSync(bin);
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid !== this.driver.pid) continue;
        if (fs.realpathSync(`/proc/${entry}/exe`) === real) return Number(entry);
      } catch { /* the process went away */ }
    }
    return null;
  }

  // The program's top-level windows: [{id, role, mapped, x, y, width, height}].
  async windows(pid) {
    return programWindows(this.display, pid);
  }

  // The input shape of the X window `id` as the X server holds it:
  // {x, y (its place on the screen), width, height, rects: [[x, y, w, h], ...]}
// in the window's pixels.
  async inputShape(id) {
    const { stdout } = await run(python3(), ['-c', INPUT_SHAPE_PY, id], {
      env: { ...process.env, DISPLAY: this.display },
    });
    return JSON.parse(stdout);
  }

  // Moves the X pointer to (x, y) of the screen.
  async movePointer(x, y) {
    await run('xdotool', ['mousemove', '--sync', String(x), String(y)], {
      env: { ...process.env, DISPLAY: this.display },
    });
  }

  async stop() {
    if (this.session) {
      const id = this.session;
      this.session = null;
      try {
        await Promise.race([
          fetch(`${this.base}/session/${id}`, { method: 'DELETE', signal: AbortSignal.timeout(5000) }),
          sleep(5000),
        ]);
      } catch { /* the driver may be gone already */ }
    }
    for (const p of this.procs.reverse()) await stopProcess(p);
    this.procs = [];
    if (this.tmp) {
      fs.rmSync(this.tmp, { recursive: true, force: true });
      this.tmp = null;
    }
  }
}

export { until, sleep, startXvfb, stopProcess, programWindows };
