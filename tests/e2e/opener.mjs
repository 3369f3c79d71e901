#!/usr/bin/env node
// Stands in for the browser the program opens a sign-in address with: it
// follows the address and its redirects as a browser would (back to the
// program's one-time port), and only on the loopback interface. Each address
// it is given is appended to the file CORVOLIN_OPENER_LOG names.
import fs from 'node:fs';

const url = process.argv[2] || '';
if (process.env.CORVOLIN_OPENER_LOG) fs.appendFileSync(process.env.CORVOLIN_OPENER_LOG, `${url}\n`);

async function follow(address, hops) {
  const u = new URL(address);
  if (u.protocol !== 'http:' || u.hostname !== '127.0.0.1') throw new Error(`not a loopback address: ${address}`);
  const r = await fetch(u, { redirect: 'manual', signal: AbortSignal.timeout(10000) });
  const next = r.headers.get('location');
  if (r.status >= 300 && r.status < 400 && next) {
    if (hops >= 5) throw new Error('too many redirects');
    return follow(new URL(next, u).href, hops + 1);
  }
  await r.arrayBuffer();
  return r.status;
}

follow(url, 0).then(
  () => process.exit(0),
  (e) => {
    process.stderr.write(`opener: ${e.message}\n`);
    process.exit(1);
  },
);
