// Everything a dictation needs around the real program, as a user's desktop
// has it, all private to one test run and stopped by `stop()`:
//   - a PulseAudio server of its own whose default microphone ("mic", a
//     virtual source on the monitor of a null sink "speaker") hears what is
//     played into "speaker": espeak-ng speech of the take's words;
//   - a session bus with gnome-keyring holding the session token, and an
//     "auth.json" with the user record: the program starts signed in;
//   - corvolin_test_peer (account service and streaming speech service on
//     127.0.0.1, answering at once), named by CORVOLIN_SYNC_BASE;
//   - the program itself under WebDriver (harness.mjs: its own Xvfb), started
//     through a small wrapper that gives it the environment above and writes
//     its standard output and error to a log file;
//   - our GTK text window, focused, printing its text on every change.
// Keys are pressed with xdotool on the test's display, like a keyboard's.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

import { Harness, sleep, stopProcess, until } from './harness.mjs';

const run = promisify(execFile);

export const SPOKEN = 'hello world, this is a test';
export const USER_ID = 'e2e-user';

// Single-quoted for sh.
const shq = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

const b64url = (s) => Buffer.from(s).toString('base64url');

// A bearer token shaped like the service's (three dot-separated parts, the
// second base64url JSON with "exp"), valid for a day.
export function sessionToken() {
  const exp = Math.floor(Date.now() / 1000) + 86400;
  return `${b64url('{"alg":"none","typ":"JWT"}')}.${b64url(JSON.stringify({ sub: USER_ID, exp }))}.e2e`;
}

function monotonicUs() {
  return Number(process.hrtime.bigint() / 1000n);
}

// Lines of a child's stream, kept and waited for.
class Lines {
  constructor(stream) {
    this.all = [];
    this.waiters = [];
    readline.createInterface({ input: stream }).on('line', (line) => {
      this.all.push(line);
      for (const w of [...this.waiters]) w();
    });
  }

  // Resolves with the first line (from index `from`) that `pred` accepts.
  async wait(what, pred, timeoutMs, from = 0) {
    const find = () => this.all.slice(from).find(pred);
    const hit = find();
    if (hit !== undefined) return hit;
    return new Promise((resolve, reject) => {
      const done = () => {
        const h = find();
        if (h === undefined) return;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== done);
        resolve(h);
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== done);
        reject(new Error(`timed out waiting for ${what}; last lines:\n${this.all.slice(-20).join('\n')}`));
      }, timeoutMs);
      this.waiters.push(done);
    });
  }
}

function startChild(cmd, args, opts = {}) {
  const proc = spawn(cmd, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...opts });
  let stderr = '';
  proc.stderr?.on('data', (d) => {
    stderr += d;
    if (stderr.length > 20000) stderr = stderr.slice(-10000);
  });
  proc.stderrText = () => stderr;
  proc.on('error', () => {});
  return proc;
}

// With `pipeMic` the default microphone is a pipe source of its own (fed by
// `MicFeed`) instead of the speaker's monitor: what is played into "speaker"
// is then heard only as the system's output.
export async function startPulse(dir, { pipeMic = false } = {}) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const socket = path.join(dir, 'native');
  const fifo = path.join(dir, 'mic.fifo');
  const mic = pipeMic
    ? `module-pipe-source source_name=mic file=${fifo} format=s16le rate=16000 channels=1`
    : 'module-virtual-source source_name=mic master=speaker.monitor';
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir, PULSE_STATE_PATH: dir };
  // No display and no session bus: the server would try to use them.
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const proc = startChild('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
    '--log-target=stderr', '--log-level=error',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', 'module-null-sink sink_name=speaker rate=16000 channels=1',
    '-L', mic,
  ], { env });
  await until('the PulseAudio server', 15000, async () => {
    if (proc.exitCode !== null) throw new Error(`pulseaudio exited: ${proc.stderrText()}`);
    return fs.existsSync(socket);
  });
  const server = `unix:${socket}`;
  const paEnv = { ...env, PULSE_SERVER: server };
  await run('pactl', ['set-default-source', 'mic'], { env: paEnv });
  await run('pactl', ['set-default-sink', 'speaker'], { env: paEnv });
  // A null sink runs in 2 s blocks until a client asks for less; a real
  // microphone delivers within its fragment. A low-latency reader of the
  // sink's monitor keeps it in small blocks, so the microphone answers like
  // a real one from the first take on (the switch lands at the end of the
  // block in progress: wait for its first data).
  const keep = startChild('parec', ['-d', 'speaker.monitor', '--latency-msec=10', '--format=s16le', '--rate=16000', '--channels=1'], { env: paEnv });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no audio from the sink's monitor: ${keep.stderrText()}`)), 10000);
    keep.stdout.once('data', () => { clearTimeout(timer); resolve(); });
  });
  keep.stdout.resume();
  return { proc, keep, server, env: paEnv, fifo: pipeMic ? fifo : null };
}

// 16 kHz mono 16-bit samples of `words` spoken by espeak-ng with `voice`.
export async function speechPcm(dir, words, voice = 'en') {
  const raw = path.join(dir, `speech-${voice}.wav`);
  const pcm = path.join(dir, `speech-${voice}.raw`);
  await run('espeak-ng', ['-v', voice, '-w', raw, words]);
  await run('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', pcm]);
  return fs.readFileSync(pcm);
}

// Feeds a pipe microphone in real time, as a sound card would: a faint noise
// floor (a real microphone never gives exact zeros) with speech laid over it
// on request. Paced by the wall clock, not by the timer's ticks.
export class MicFeed {
  constructor(fifo) {
    this.fd = fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    this.started = Date.now();
    this.written = 0;  // samples
    this.queue = [];   // [{pcm, off, done}]
    this.pending = Buffer.alloc(0);
    this.timer = setInterval(() => this.pump(), 20);
  }

  pump() {
    const due = Math.floor(((Date.now() - this.started) * 16000) / 1000);
    let n = due - this.written;
    if (n <= 0) return;
    // Never more than a second at once: a stalled reader is not made up for in a burst.
    if (n > 16000) {
      this.written += n - 16000;
      n = 16000;
    }
    const out = Buffer.alloc(n * 2);
    for (let i = 0; i < n; i++) out.writeInt16LE(Math.round((Math.random() * 2 - 1) * 130), i * 2);
    let at = 0;
    while (at < out.length && this.queue.length) {
      const q = this.queue[0];
      const take = Math.min(out.length - at, q.pcm.length - q.off);
      q.pcm.copy(out, at, q.off, q.off + take);
      q.off += take;
      at += take;
      if (q.off >= q.pcm.length) {
        this.queue.shift();
        q.done();
      }
    }
    this.written += n;
    // What the pipe did not take waits for the next tick (whole samples stay
    // whole), at most a second of it: a server that fell behind loses the
    // oldest, as from a sound card.
    const all = Buffer.concat([this.pending, out]);
    // An odd length means half a sample went out: drop whole samples only.
    this.pending = all.subarray(-(32000 - (all.length % 2)));
    let sent = 0;
    try {
      sent = fs.writeSync(this.fd, this.pending);
    } catch { /* the pipe is full */ }
    this.pending = this.pending.subarray(sent);
  }

  // Resolves once all of `pcm` went into the pipe.
  say(pcm) {
    return new Promise((done) => this.queue.push({ pcm, off: 0, done }));
  }

  stop() {
    clearInterval(this.timer);
    try { fs.closeSync(this.fd); } catch { /* closed already */ }
  }
}

// The spoken words as a 16 kHz mono 16-bit WAV with a faint noise floor
// (a real microphone never gives exact zeros).
export async function makeSpeech(dir, words) {
  fs.mkdirSync(dir, { recursive: true });
  const raw = path.join(dir, 'speech-raw.wav');
  const speech = path.join(dir, 'speech-16k.wav');
  const noise = path.join(dir, 'noise.wav');
  const out = path.join(dir, 'speech.wav');
  await run('espeak-ng', ['-w', raw, words]);
  await run('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', speech, 'pad', '0.15', '0.15']);
  const { stdout } = await run('soxi', ['-D', speech]);
  await run('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', noise, 'synth', stdout.trim(), 'whitenoise', 'vol', '0.004']);
  await run('sox', ['-m', speech, noise, out]);
  return { file: out, seconds: Number(stdout.trim()) };
}

export async function startKeyring(dir) {
  const run_dir = path.join(dir, 'run');
  fs.mkdirSync(run_dir, { recursive: true, mode: 0o700 });
  fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
  // A bus of our own that activates nothing: only the keyring started here
  // answers for the Secret Service.
  fs.writeFileSync(path.join(dir, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const bus = startChild('dbus-daemon', [`--config-file=${path.join(dir, 'bus.conf')}`, '--nofork', '--print-address=1']);
  const busLines = new Lines(bus.stdout);
  const address = await busLines.wait('the session bus address', (l) => l.startsWith('unix:'), 10000);
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_RUNTIME_DIR: run_dir,
  };
  delete env.DISPLAY;
  const keyring = startChild('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  // The login keyring's password (it is created and unlocked only for a
  // non-empty one); a throw-away keyring.
  keyring.stdin.end('corvolin-e2e-keyring');
  await until('the Secret Service', 15000, async () => {
    if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon exited: ${keyring.stderrText()}`);
    const { stdout } = await run('dbus-send', [
      `--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets',
    ]);
    return /boolean true/.test(stdout);
  });
  return { bus, keyring, address, env };
}

// Stores `secret` under the program's keyring item (its schema name and
// the service/account attributes).
export async function storeToken(env, token) {
  const attrs = ['xdg:schema', 'com.corvolin.app.GenericPassword', 'service', 'com.corvolin.app', 'account', 'session-token'];
  await new Promise((resolve, reject) => {
    const p = spawn('secret-tool', ['store', '--label=CorvoLin session', ...attrs], { env, stdio: ['pipe', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store failed: ${err}`))));
    p.stdin.end(token);
  });
  const { stdout } = await run('secret-tool', ['lookup', ...attrs], { env });
  if (stdout !== token) throw new Error('the keyring does not give the session token back');
}

export class DictationEnv {
  // transcript/polish/rewrite: what the peer answers; settings: merged into
  // the program's settings.json before it starts.
  // pipeMic: the microphone is a pipe source fed by `this.mic` (a MicFeed);
  // peerConfig: more of the peer's JSON config (scripted answers, the meeting
  // services), or a function giving it from the run's scratch folder;
  // programEnv(ready): more environment for the program, from the peer's
  // ready line; textWindow: false leaves the text window out.
  constructor({ transcript = SPOKEN, polish = 'Hello world, this is a test.', rewrite = 'Rewritten by the peer.', settings = {}, initialText = '',
    pipeMic = false, peerConfig = null, programEnv = () => ({}), textWindow = true } = {}) {
    this.opts = { transcript, polish, rewrite, settings, initialText, pipeMic, peerConfig, programEnv, textWindow };
    this.speeches = new Map();
    this.procs = [];
    this.h = new Harness();
    this.bin = process.env.CORVOLIN_BIN;
    this.binaryDir = process.env.CORVOLIN_BINARY_DIR || path.resolve(path.dirname(this.bin || '.'));
  }

  get dataDir() {
    return path.join(this.home, '.local', 'share', 'com.corvolin.app');
  }

  get profileDir() {
    return path.join(this.dataDir, 'profiles', `u_${USER_ID}`);
  }

  async start() {
    if (!this.bin || !fs.existsSync(this.bin)) throw new Error(`CORVOLIN_BIN does not name the program: ${this.bin}`);
    const peerBin = path.join(this.binaryDir, 'tests', 'corvolin_test_peer');
    const windowBin = path.join(this.binaryDir, 'tests', 'corvolin_text_window');
    for (const b of [peerBin, windowBin]) if (!fs.existsSync(b)) throw new Error(`not built: ${b}`);
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvolin-dictation-'));
    this.home = path.join(this.tmp, 'home');
    fs.mkdirSync(this.dataDir, { recursive: true });

    this.pulse = await startPulse(path.join(this.tmp, 'pulse'), { pipeMic: this.opts.pipeMic });
    this.procs.push(this.pulse.proc, this.pulse.keep);
    if (this.opts.pipeMic) this.mic = new MicFeed(this.pulse.fifo);
    this.speech = await makeSpeech(this.tmp, SPOKEN);
    this.speeches.set(SPOKEN, this.speech);

    const kr = await startKeyring(path.join(this.tmp, 'keyring'));
    this.procs.push(kr.keyring, kr.bus);
    this.busAddress = kr.address;
    this.token = sessionToken();
    await storeToken(kr.env, this.token);

    // The peer: its stdin is a pipe, so it also ends when this process does.
    const peerArgs = [];
    if (this.opts.peerConfig) {
      const file = path.join(this.tmp, 'peer.json');
      const config = typeof this.opts.peerConfig === 'function' ? this.opts.peerConfig(this.tmp) : this.opts.peerConfig;
      fs.writeFileSync(file, JSON.stringify(config));
      peerArgs.push('--config', file);
    }
    const peer = spawn(peerBin, [...peerArgs,
      '--transcript', this.opts.transcript, '--polish', this.opts.polish, '--rewrite', this.opts.rewrite,
      '--token', this.token,
    ], { detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
    peer.on('error', () => {});
    this.peer = peer;
    this.procs.push(peer);
    this.peerLines = new Lines(peer.stdout);
    const isReady = (l) => { try { return JSON.parse(l).ready === true; } catch { return false; } };
    const ready = JSON.parse(await this.peerLines.wait('the peer', isReady, 15000));
    this.peerBase = ready.base;
    this.peerReady = ready;

    // Signed in: the user record on disk, the token in the keyring.
    fs.writeFileSync(path.join(this.dataDir, 'auth.json'),
      JSON.stringify({ user: { id: USER_ID, email: 'e2e@example.test', name: 'E2E User' } }, null, 2), { mode: 0o600 });
    this.writeSettings(this.opts.settings);

    this.programLog = path.join(this.tmp, 'program.log');
    const env = {
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      PULSE_SERVER: this.pulse.server,
      CORVOLIN_SYNC_BASE: this.peerBase,
      CORVOLIN_METRICS: '1',
      CORVOLIN_FN_KEYSYM: 'Menu',
      ...this.opts.programEnv(ready),
    };
    const wrapper = path.join(this.tmp, 'corvolin-under-test');
    fs.writeFileSync(wrapper, `#!/bin/sh\n${Object.entries(env).map(([k, v]) => `export ${k}=${shq(v)}`).join('\n')}\n`
      + `exec ${shq(fs.realpathSync(this.bin))} "$@" >>${shq(this.programLog)} 2>&1\n`, { mode: 0o755 });

    process.env.CORVOLIN_SYNC_BASE = this.peerBase;
    await this.h.start(wrapper);
    this.pid = await until('the program', 15000, async () => this.h.programPid(this.bin));
    await until('the pill page', 30000, async () =>
      this.h.execute(() => document.readyState === 'complete' && typeof window.__CORVOLIN_IPC__ === 'object'));
    this.display = this.h.display;
    this.xenv = { ...process.env, DISPLAY: this.display };

    if (!this.opts.textWindow) return this;
    // The text window the user dictates into.
    const win = spawn(windowBin, [this.opts.initialText], {
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...this.xenv, CORVOLIN_TEXT_WINDOW_ECHO: '1', NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: this.busAddress },
    });
    win.on('error', () => {});
    this.procs.push(win);
    this.window = win;
    this.windowLines = new Lines(win.stdout);
    const readyLine = await this.windowLines.wait('the text window', (l) => l.startsWith('READY '), 15000);
    this.windowId = readyLine.split(' ')[1];
    return this;
  }

  writeSettings(patch) {
    const file = path.join(this.dataDir, 'settings.json');
    let current = {};
    try { current = JSON.parse(fs.readFileSync(file, 'utf8')); } catch { /* none yet */ }
    const next = { ...current, onboarded: true, ...patch };
    for (const k of ['clipboard', 'learning', 'voice', 'audio', 'hotkeys']) {
      if (patch[k]) next[k] = { ...(current[k] || {}), ...patch[k] };
    }
    fs.writeFileSync(`${file}.e2e`, JSON.stringify(next, null, 2));
    fs.renameSync(`${file}.e2e`, file);
  }

  log() {
    try { return fs.readFileSync(this.programLog, 'utf8'); } catch { return ''; }
  }

  async waitLog(what, re, timeoutMs, from = 0) {
    return until(what, timeoutMs, async () => {
      const text = this.log().slice(from);
      return re.exec(text) || null;
    }).catch((e) => { throw new Error(`${e.message}\n--- program log (tail) ---\n${this.log().slice(-4000)}`); });
  }

  peerRequests() {
    return this.peerLines.all.filter((l) => l.startsWith('{"event"')).map((l) => JSON.parse(l));
  }

  // The text window's latest text.
  text() {
    const last = [...this.windowLines.all].reverse().find((l) => l.startsWith('TEXT '));
    return last === undefined ? this.opts.initialText : JSON.parse(last.split(' ').slice(2).join(' '));
  }

  // Resolves with {t_us, text} of the first change (from line index `from`)
  // whose text `pred` accepts.
  async waitText(what, pred, timeoutMs, from = 0) {
    const line = await this.windowLines.wait(what, (l) => {
      if (!l.startsWith('TEXT ')) return false;
      return pred(JSON.parse(l.split(' ').slice(2).join(' ')));
    }, timeoutMs, from);
    const [, t, ...rest] = line.split(' ');
    return { t_us: Number(t), text: JSON.parse(rest.join(' ')) };
  }

  // The accessibility bus, found through the program's session bus: the
  // program reads other applications' windows over it.
  startAccessibilityBus() {
    const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: this.busAddress, DISPLAY: this.display },
      stdio: 'ignore',
      detached: true,
    });
    launcher.on('error', () => {});
    this.procs.push(launcher);
  }

  // Our GTK meeting window (tests/notes/meeting_window.cpp: the title, then
  // the participants' labels), on the accessibility bus; resolves once it is
  // mapped.
  async openMeetingWindow(args) {
    const w = spawn(path.join(this.binaryDir, 'tests', 'corvolin_meeting_window'), args, {
      env: { ...this.xenv, DBUS_SESSION_BUS_ADDRESS: this.busAddress, NO_AT_BRIDGE: '0' },
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    });
    w.on('error', () => {});
    this.procs.push(w);
    let out = '';
    w.stdout.on('data', (d) => { out += d; });
    await until('the meeting window mapped', 15000, async () => out.includes('MAPPED '));
  }

  async xdotool(...args) {
    await run('xdotool', args, { env: this.xenv });
  }

  async focusWindow() {
    await this.xdotool('windowfocus', '--sync', this.windowId);
  }

  // Empties the text window (select all, delete) and gives it the focus.
  async clearWindow() {
    await this.focusWindow();
    if (this.text() !== '') {
      const from = this.windowLines.all.length;
      await this.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      await this.waitText('an empty text window', (t) => t === '', 5000, from);
    }
  }

  // Owns the clipboard with `text` the way a user's copy would (xclip stays
  // the owner until another client takes the selection).
  async setClipboard(text) {
    const p = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { detached: true, stdio: ['pipe', 'ignore', 'ignore'], env: this.xenv });
    p.on('error', () => {});
    p.stdin.end(text);
    this.procs.push(p);
    await until('the clipboard', 5000, async () => (await this.clipboard()) === text);
  }

  async clipboard() {
    try {
      const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { env: this.xenv, timeout: 5000 });
      return stdout;
    } catch {
      return null;
    }
  }

  // Calls a command of the program from the pill's page: {ok, value} or {ok: false, error}.
  async invoke(cmd, args = {}) {
    return this.h.executeAsync((cmd, args, done) => {
      window.__CORVOLIN_IPC__.invoke(cmd, args).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: String(error) }),
      );
    }, cmd, args);
  }

  // Subscribes the pill's page to the events a take sends; they collect in
  // window.__e2eEvents as [name, payload].
  async listenInPill(names) {
    const r = await this.h.executeAsync((names, done) => {
      const ipc = window.__CORVOLIN_IPC__;
      if (!window.__e2eEvents) {
        window.__e2eEvents = [];
        ipc.subscribe((name, payload) => {
          if (names.includes(name)) window.__e2eEvents.push([name, payload]);
        });
      }
      Promise.all(names.map((event) => ipc.invoke('plugin:event|listen', { event })))
        .then(() => done({ ok: true }), (e) => done({ error: String(e) }));
    }, names);
    if (!r.ok) throw new Error(`listening in the pill page failed: ${r.error}`);
  }

  async pillEvents() {
    return this.h.execute(() => window.__e2eEvents || []);
  }

  // Holds `key` while the speech (espeak-ng saying `words`) plays into the
  // microphone, then releases it. Resolves with the monotonic microseconds
  // noted just before the key-up was sent.
  async take(key, { tailMs = 250, words = SPOKEN } = {}) {
    if (!this.speeches.has(words)) {
      this.speeches.set(words, await makeSpeech(path.join(this.tmp, `speech-${this.speeches.size}`), words));
    }
    await this.xdotool('keydown', key);
    await run('paplay', ['-d', 'speaker', this.speeches.get(words).file], { env: this.pulse.env });
    await sleep(tailMs);
    const keyUpUs = monotonicUs();
    await this.xdotool('keyup', key);
    return { keyUpUs };
  }

  history() {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.profileDir, 'history.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  metrics() {
    try {
      return fs.readFileSync(path.join(this.dataDir, 'metrics.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  }

  // The first metrics record written after the first `before` ones.
  async waitMetrics(before, timeoutMs) {
    return until('the metrics line', timeoutMs, async () => {
      const m = this.metrics();
      return m.length > before ? m[before] : null;
    });
  }

  async stop() {
    try {
      this.mic?.stop();
      await this.h.stop();
    } finally {
      if (this.peer && this.peer.stdin && !this.peer.stdin.destroyed) this.peer.stdin.end();
      for (const p of this.procs.reverse()) await stopProcess(p);
      this.procs = [];
      if (this.tmp && !process.env.CORVOLIN_E2E_KEEP) fs.rmSync(this.tmp, { recursive: true, force: true });
    }
  }
}

// Count, median, worst and best of the finite values (for the benchmarks).
export function stats(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return { n: 0, median: null, worst: null, best: null };
  const mid = Math.floor(v.length / 2);
  const median = v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  return { n: v.length, median, worst: v[v.length - 1], best: v[0] };
}

// What the program waited for the account service in a stretch of its log,
// by its own lines (whole milliseconds): a stream's final transcript and
// close, every upload's round trip and every polish call's (for the
// benchmarks, which take it off the program's own time).
export function peerWaits(log) {
  let ms = 0;
  let calls = 0;
  for (const re of [/\[stream\] finished in (\d+)ms after key-up/g, /\[timing\] stt round-trip \(transcription\): (\d+)ms/g, /\[timing\] polish round-trip: (\d+)ms/g]) {
    for (const m of log.matchAll(re)) {
      ms += Number(m[1]);
      calls += 1;
    }
  }
  return { ms, calls };
}

export const fmt = (x) => (x === null || x === undefined ? '—' : `${x.toFixed(1)} ms`);

export { monotonicUs, sleep, until };
