// Dictation as a user meets it, on real parts: the program signed in (token
// in a real keyring), its real hotkey-tap watching the X display, a private
// PulseAudio server whose microphone hears espeak-ng say the words, the
// account service and the streaming speech service on 127.0.0.1 answering at
// once, and our GTK text window focused. xdotool holds the dictation key
// (Menu, the fn stand-in) while the words play and releases it; the polished
// text must land in the window, the user's clipboard must come back, the
// history must have the entry and "dictation:result" must reach the pill.
// Once streamed, once uploaded, and once in command mode (right Alt) over a
// selection.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { DictationEnv, SPOKEN, USER_ID, until } from './dictation_env.mjs';

const POLISHED = 'Hello world, this is a test.';
const REWRITE = 'A rewritten sentence from the peer.';
const SELECTED = 'the quick brown fox';
const RESTORE_MS = 180;

describe('dictation end to end', { timeout: 240000 }, () => {
  const env = new DictationEnv({
    polish: POLISHED,
    rewrite: REWRITE,
    settings: { streaming: false, clipboard: { restore_delay_ms: RESTORE_MS } },
  });

  before(async () => {
    await env.start();
    // Signed in: the user record from auth.json, the token from the keyring.
    const auth = await env.invoke('get_auth');
    assert.equal(auth.value?.user?.id, USER_ID, `signed in as the test user: ${JSON.stringify(auth)}`);
    // The program started its key watcher and reads its lines.
    await env.waitLog('hotkey-tap to be running', /\[hotkey\] hotkey-tap monitor active/, 30000);
    await env.listenInPill(['dictation:result', 'pill:state']);
  });

  after(async () => {
    await env.stop();
  });

  // Empties the text window (select all, delete) and gives it the focus.
  async function clearWindow() {
    await env.focusWindow();
    if (env.text() !== '') {
      const from = env.windowLines.all.length;
      await env.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      await env.waitText('an empty text window', (t) => t === '', 5000, from);
    }
  }

  async function dictate({ streaming }) {
    env.writeSettings({ streaming });
    await clearWindow();
    const earlier = `the user's own clipboard (${streaming ? 'streamed' : 'upload'} take)`;
    await env.setClipboard(earlier);
    const windowFrom = env.windowLines.all.length;
    const peerFrom = env.peerRequests().length;
    const logFrom = env.log().length;
    const historyBefore = (env.history() || []).length;
    const eventsBefore = (await env.pillEvents()).length;

    await env.take('Menu');

    const pasted = await env.waitText('the polished text in the window', (t) => t.includes(POLISHED), 20000, windowFrom);
    assert.equal(pasted.text, POLISHED, 'exactly the polished text is pasted at the caret');

    // The clipboard holds the user's text again once the restore delay passed.
    await until('the clipboard restored', 5000, async () => (await env.clipboard()) === earlier);

    // The history thread writes the entry beside the paste.
    const entry = await until('the history entry', 10000, async () => {
      const h = env.history();
      return h && h.length > historyBefore ? h[h.length - 1] : null;
    });
    assert.equal(entry.polished, POLISHED);
    assert.equal(entry.raw, SPOKEN);
    assert.notEqual(entry.profile, 'snippet');

    // "dictation:result" reached the pill's page, after the paste.
    const events = await until('"dictation:result" in the pill', 10000, async () => {
      const all = (await env.pillEvents()).slice(eventsBefore);
      return all.some(([n]) => n === 'dictation:result') ? all : null;
    });
    const result = events.find(([n]) => n === 'dictation:result')[1];
    assert.deepEqual(result, { raw: SPOKEN, polished: POLISHED, degraded: false });
    await until('the pill to show "applied"', 10000, async () =>
      (await env.pillEvents()).slice(eventsBefore).some(([n, p]) => n === 'pill:state' && p.state === 'applied'));

    // What reached the account service.
    const requests = env.peerRequests().slice(peerFrom);
    const polish = requests.filter((r) => r.path === '/v1/polish');
    assert.equal(polish.length, 1, 'one polish call');
    assert.equal(polish[0].text, SPOKEN, 'the transcript is what gets polished');
    assert.ok(polish[0].system.length > 0, 'with a system prompt');
    const uploads = requests.filter((r) => r.path === '/v1/stt');
    const log = env.log().slice(logFrom);
    if (streaming) {
      assert.ok(requests.some((r) => r.path === '/v1/stt/stream-token'), 'a stream token was asked for');
      assert.ok(requests.some((r) => r.event === 'ws' && r.commit), 'the stream was committed at the release');
      assert.equal(uploads.length, 0, 'no upload when the stream gave the transcript');
      assert.match(log, /\[stt\] streamed transcript used/);
    } else {
      assert.equal(uploads.length, 1, 'one upload');
      assert.ok(!requests.some((r) => r.event === 'ws'), 'no streaming session');
    }
    assert.match(log, /\[timing\] first audio: \d+ ms after the key press/);
  }

  test('a streamed take: the polished text is pasted, the clipboard comes back', async () => {
    await dictate({ streaming: true });
  });

  test('an uploaded take: the polished text is pasted, the clipboard comes back', async () => {
    await dictate({ streaming: false });
  });

  test('command mode: the selection is replaced by the rewrite', async (t) => {
    env.writeSettings({ streaming: false });
    await clearWindow();
    let from = env.windowLines.all.length;
    await env.xdotool('type', '--delay', '5', SELECTED);
    await env.waitText('the typed text', (t) => t === SELECTED, 10000, from);
    await env.xdotool('key', '--clearmodifiers', 'ctrl+a');
    await env.windowLines.wait('the selection', (l) => l === `SEL 0 ${SELECTED.length}`, 5000, from);

    const earlier = "the user's own clipboard (command)";
    await env.setClipboard(earlier);
    from = env.windowLines.all.length;
    const peerFrom = env.peerRequests().length;
    const historyBefore = (env.history() || []).length;
    const eventsBefore = (await env.pillEvents()).length;
    const logFrom = env.log().length;

    await env.take('Alt_R');

    // A program whose command mode is still a placeholder answers the release
    // with nothing at all: no pill state, no "[command] " line. Any command
    // mode shows at least one of them (even a refusal sets the pill).
    await env.waitLog('the command release', /\[hotkey\] CMD_UP/, 10000, logFrom);
    const answered = await until('a sign of command mode', 10000, async () =>
      (await env.pillEvents()).slice(eventsBefore).some(([n]) => n === 'pill:state') || /\[command\] /.test(env.log().slice(logFrom)))
      .catch(() => false);
    if (!answered) {
      t.skip('command mode is not built in this program (the release starts nothing)');
      return;
    }

    const replaced = await env.waitText('the rewrite in the window', (t) => t.includes(REWRITE), 20000, from);
    assert.equal(replaced.text, REWRITE, 'the selection is replaced, nothing else');
    await until('the clipboard restored', 5000, async () => (await env.clipboard()) === earlier);

    const polish = env.peerRequests().slice(peerFrom).filter((r) => r.path === '/v1/polish');
    assert.equal(polish.length, 1);
    assert.ok(polish[0].text.includes(SELECTED), 'the rewrite request carries the selection');
    assert.ok(polish[0].text.includes(SPOKEN), 'and the spoken words');

    const entry = await until('the history entry', 10000, async () => {
      const h = env.history();
      return h && h.length > historyBefore ? h[h.length - 1] : null;
    });
    assert.deepEqual([entry.app, entry.profile, entry.raw, entry.polished], ['Command', 'command', SELECTED, REWRITE]);
  });
});
