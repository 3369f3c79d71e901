// The connectors view of the real program for a signed-in user, GitHub
// routed to our MCP test server and secrets kept in a keyring on a private
// session bus: connectors turned on in the view, GitHub connected by a pasted
// token, what it can do listed by risk, then disconnected, which takes the
// token out of the keyring.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { ConnectorsEnv } from './connectors_env.mjs';
import { until } from './harness.mjs';

const TOKEN = 'ghp_e2e-connectors-token';
// The tools our server lists in its connector mode.
const SERVER_TOOLS = ['add', 'add_labels', 'ask', 'echo', 'env', 'exit', 'fail', 'get_me', 'get_private_notes', 'raw',
  'slow', 'stderr', 'weather'];

describe('the connectors view in the real program', () => {
  const env = new ConnectorsEnv({ connectors: ['github'] });
  const h = env.h;
  const card = '[data-connector="github"]';
  const status = () => h.text(`${card} [data-part="status"]`);

  before(() => env.start());
  after(() => env.stop());

  const waitFor = (what, fn, timeoutMs = 30000) =>
    until(what, timeoutMs, fn).catch((e) => { throw new Error(`${e.message}\n--- log ---\n${env.log()}`); });

  test('turn on, connect GitHub with a token, see its tools by risk, disconnect', async () => {
    await h.click('[data-nav="connectors"]');
    await h.click('//*[@data-part="conn-off"]//button[normalize-space()="Turn on connectors"]');
    assert.equal(await waitFor('the GitHub card', status), 'Not connected');
    assert.equal(env.settings().voice.connectors, true);

    await h.click(`//*[@data-connector="github"]//button[normalize-space()="Connect GitHub"]`);
    await h.click('input[name="secret-token"]');
    await h.type('input[name="secret-token"]', TOKEN);
    await h.click('//*[@data-part="connect-dialog"]//button[normalize-space()="Connect"]');
    // The notice, or the dialog's error when the connect failed.
    const notice = await waitFor('the connected notice', async () =>
      (await h.text('[data-part="conn-notice"] span')) ?? (await h.text('[data-part="connect-error"]')));
    const count = Number(/^GitHub connected — (\d+) tools available\.$/.exec(notice)?.[1]);
    assert.equal(count, SERVER_TOOLS.length, notice);
    assert.equal(await h.execute(() => document.querySelector('[data-part="connect-dialog"]') === null), true);
    await waitFor('the ready status', async () => (await status()) === `Connected · ${count} tools`);
    assert.equal(await env.secret('github'), TOKEN);

    await h.click(`//*[@data-connector="github"]//button[normalize-space()="What it can do"]`);
    assert.equal(await waitFor('the tools dialog', () => h.text('[data-part="tools-dialog"] h2')), 'What GitHub can do');
    const groups = await waitFor('the tool groups', () => h.execute(() => {
      const gs = [...document.querySelectorAll('[data-part="tools-dialog"] .conn-group')];
      return gs.length === 0 ? null : gs.map((g) => ({
        risk: g.getAttribute('data-risk'),
        count: Number(g.querySelector('.conn-count').textContent),
        tools: [...g.querySelectorAll('.conn-tool')].map((t) => t.getAttribute('data-tool')),
      }));
    }));
    // Every tool of the server once, grouped from high to read with each
    // group's count: weather is marked destructive by the server, add_labels
    // and get_me are GitHub's own low-risk write and read, the rest are
    // unmarked writes.
    for (const g of groups) assert.equal(g.count, g.tools.length, g.risk);
    assert.deepEqual(groups.map((g) => [g.risk, g.tools.sort()]), [
      ['high', ['weather']],
      ['medium', SERVER_TOOLS.filter((t) => !['weather', 'add_labels', 'get_me'].includes(t))],
      ['low', ['add_labels']],
      ['read', ['get_me']],
    ]);
    await h.click('[data-part="tools-dialog"] .dialog-close');

    await h.click(`//*[@data-connector="github"]//button[normalize-space()="Disconnect"]`);
    await h.click('//*[@data-part="disconnect-dialog"]//button[normalize-space()="Disconnect"]');
    await waitFor('the disconnected notice', async () => (await h.text('[data-part="conn-notice"] span')) === 'GitHub disconnected.');
    await waitFor('Not connected', async () => (await status()) === 'Not connected');
    assert.equal(await env.secret('github'), null);
  });
});
