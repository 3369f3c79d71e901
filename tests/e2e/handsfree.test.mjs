// The hands-free agent as a user meets it, on the dictation test's real parts
// (dictation_env.mjs): the hands-free key (right Shift) and connectors on in
// the settings, GitHub connected through `connector_connect` (the token goes
// to the private keyring) and routed by the account service's catalog patch
// to our GitHub-shaped MCP server, which logs every tool call. xdotool holds
// the key while the microphone hears espeak-ng ask for the open issues; the
// planner (the peer's scripted answers) reads `list_issues`, the composed
// answer lands in the text window and the history. Then a merge is held
// until a spoken "confirm" runs it under its own key.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { DictationEnv, until } from './dictation_env.mjs';
import { HANDS_FREE_SETTINGS, connectGithub, githubPatch, keyOf, serverCalls } from './handsfree_env.mjs';

const KEY = 'Shift_R';
const ASK = 'what are my open github issues';
const MERGE = 'merge pull request 12 on github';
const ISSUES_ANSWER = 'Issues #7 and #9 are open.';
const MERGED_ANSWER = 'Merged pull request #12.';
const LIST_PLAN = JSON.stringify([{ connector: 'github', tool: 'list_issues', arguments: { state: 'open' }, why: 'open issues' }]);
const MERGE_PLAN = JSON.stringify([{ connector: 'github', tool: 'merge_pull_request', arguments: { pullNumber: 12 } }]);

describe('hands-free end to end', { timeout: 240000 }, () => {
  let serverLog;
  const env = new DictationEnv({
    settings: HANDS_FREE_SETTINGS,
    peerConfig: (tmp) => {
      serverLog = path.join(tmp, 'github-calls.jsonl');
      return {
        transcripts: [ASK, MERGE, 'confirm'],
        polish_by_prompt: { planner: [LIST_PLAN, '[]', MERGE_PLAN], composer: [ISSUES_ANSWER, MERGED_ANSWER] },
        connectors: githubPatch(serverLog),
      };
    },
  });

  before(async () => {
    await env.start();
    await env.waitLog('hotkey-tap to be running', /\[hotkey\] hotkey-tap monitor active/, 30000);
    await connectGithub(env);
    await env.listenInPill(['pill:state', 'intent:classified', 'handsfree:stage']);
  });

  after(async () => {
    await env.stop();
  });

  const newEvents = async (from) => (await env.pillEvents()).slice(from);

  test('a spoken question is answered from the open issues, then a held merge runs on "confirm"', async () => {
    await env.focusWindow();
    let windowFrom = env.windowLines.all.length;
    let eventsFrom = (await env.pillEvents()).length;

    await env.take(KEY, { words: ASK });

    const pasted = await env.waitText('the answer in the window', (t) => t.includes(ISSUES_ANSWER), 60000, windowFrom);
    assert.equal(pasted.text, ISSUES_ANSWER);

    // The pill's page may get its last events a little after the paste.
    const events = await until('the composing stage in the pill', 10000, async () => {
      const all = await newEvents(eventsFrom);
      return all.some(([n, p]) => n === 'handsfree:stage' && p.stage === 'composing') ? all : null;
    });
    const transcribing = events.findIndex(([n, p]) => n === 'pill:state' && p.state === 'transcribing');
    const classified = events.findIndex(([n]) => n === 'intent:classified');
    assert.ok(transcribing >= 0 && classified > transcribing, `transcribing, then classified: ${JSON.stringify(events)}`);
    const stages = events.slice(classified).filter(([n]) => n === 'handsfree:stage').map(([, p]) => p.stage);
    assert.deepEqual(stages, ['connecting', 'planning', 'reading', 'planning', 'composing']);

    const calls = serverCalls(serverLog);
    assert.deepEqual(calls.map((c) => c.tool), ['list_issues']);
    assert.match(keyOf(calls[0]), /^hf-\d+:0$/);
    assert.deepEqual(calls[0].arguments, { owner: 'acme', repo: 'widgets', state: 'open' });

    const entry = await until('the history entry', 10000, async () =>
      (env.history() || []).find((e) => e.polished === ISSUES_ANSWER));
    assert.equal(entry.app, 'Hands-free');
    assert.equal(entry.raw, ASK);

    // An irreversible step is held: nothing runs, the pill asks for "confirm".
    eventsFrom = (await env.pillEvents()).length;
    await env.take(KEY, { words: MERGE });
    const ask = await until('the request to confirm', 60000, async () =>
      (await newEvents(eventsFrom)).find(([n, p]) => n === 'pill:state' && p.state === 'error'));
    assert.match(ask[1].detail, /^Say "confirm" to merge pull request .*can't be undone$/);
    assert.equal(serverCalls(serverLog).length, 1, 'the merge waits for the confirmation');

    windowFrom = env.windowLines.all.length;
    await env.take(KEY, { words: 'confirm' });
    await env.waitText('the merge answer in the window', (t) => t.includes(MERGED_ANSWER), 60000, windowFrom);
    const merge = serverCalls(serverLog).slice(1);
    assert.deepEqual(merge.map((c) => c.tool), ['merge_pull_request']);
    assert.match(keyOf(merge[0]), /^hf-confirm-\d+:0$/);
    assert.deepEqual(merge[0].arguments, { owner: 'acme', repo: 'widgets', pullNumber: 12 });
  });
});
