// The signed-in desktop that bench/idle_cpu.sh runs the program on, made as
// the end-to-end tests make theirs: a session bus of its own with
// gnome-keyring holding the session token, corvolin_test_peer as the account
// service on 127.0.0.1, a PulseAudio server of its own (nothing records its
// microphone), and in the data directory the user record and settings of a
// user who has finished onboarding: the program starts signed in, so its page
// switches meeting detection on.
//
// Usage: node bench/idle_signin.mjs <work dir> <build dir> <data dir>
// Prints "NAME=value" lines for the program's environment, then "READY";
// stops everything when its standard input ends.
import fs from 'node:fs';
import path from 'node:path';

import { USER_ID, sessionToken, startKeyring, startPulse, storeToken } from '../tests/e2e/dictation_env.mjs';
import { startPeer, stopProcess } from '../tests/e2e/harness.mjs';

const [dir, binaryDir, dataDir] = process.argv.slice(2);
const procs = [];
const stop = async () => {
  for (const p of procs.reverse()) await stopProcess(p);
  process.exit(0);
};
process.stdin.on('end', stop);
process.stdin.resume();

const pulse = await startPulse(path.join(dir, 'pulse'));
procs.push(pulse.proc);
// Its reader of the speaker's monitor serves the dictation tests' latency;
// here nothing records at all.
await stopProcess(pulse.keep);
const keyring = await startKeyring(path.join(dir, 'keyring'));
procs.push(keyring.bus, keyring.keyring);
const token = sessionToken();
await storeToken(keyring.env, token);
const { peer, ready } = await startPeer(binaryDir, ['--token', token]);
procs.push(peer);

fs.mkdirSync(dataDir, { recursive: true });
fs.writeFileSync(path.join(dataDir, 'auth.json'),
  JSON.stringify({ user: { id: USER_ID, email: 'bench@example.test', name: 'Bench User' } }, null, 2), { mode: 0o600 });
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ onboarded: true }, null, 2));

console.log(`DBUS_SESSION_BUS_ADDRESS=${keyring.address}`);
console.log(`PULSE_SERVER=${pulse.server}`);
console.log(`CORVOLIN_SYNC_BASE=${ready.base}`);
console.log('READY');
