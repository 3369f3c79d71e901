// What a hands-free run adds to the dictation environment: GitHub routed by
// the account service's catalog patch to our GitHub-shaped MCP server (a
// child of the program, logging every tool call to a file), and connected
// the way the Connectors view does it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHAPED_SERVER = path.resolve(here, '..', 'peers', 'mcp', 'shaped_server.mjs');

// The program's settings for hands-free runs: uploads (no stream), the
// hands-free key on right Shift, connectors on, no model tier for lanes, the
// clipboard put back at once.
export const HANDS_FREE_SETTINGS = {
  streaming: false,
  hotkeys: { handsfree: 'right_shift' },
  voice: { connectors: true, model_tier: false },
  clipboard: { restore_delay_ms: 0 },
};

// The catalog patch routing "github" to the shaped server, logging to `log`.
export function githubPatch(log) {
  return {
    revision: 1,
    connectors: {
      github: {
        transport: {
          kind: 'stdio', command: 'node', args: [SHAPED_SERVER, '--kind', 'github', '--log', log],
          secret_env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'token' }, env: {},
        },
      },
    },
  };
}

// Connects GitHub as the Connectors view does, once the patch is in force.
export async function connectGithub(env) {
  await env.waitLog('the catalog patch', /\[connectors\] registry rev 1: 1 connector\(s\) patched/, 30000);
  const config = await env.invoke('connector_set_config', { id: 'github', values: { username: 'acme', default_repo: 'widgets' } });
  assert.ok(config.ok, `saving the GitHub settings: ${JSON.stringify(config)}`);
  const connected = await env.invoke('connector_connect', { id: 'github', secrets: { token: 'dummy-github-token' } });
  assert.equal(connected.value?.state, 'ready', `GitHub connected: ${JSON.stringify(connected)}`);
}

export function serverCalls(log) {
  try {
    return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

export const keyOf = (call) => call._meta?.['corvolin/idempotencyKey'] ?? null;
