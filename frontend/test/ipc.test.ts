import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { invoke, listen, emit, currentLabel } from "../src/ipc.ts";
import { viewNameFor } from "../src/views/index.tsx";
import { FakeBridge, installBridge, flush } from "./fake-bridge.ts";

afterEach(() => installBridge(undefined));

test("invoke passes the command and its arguments and settles with the bridge's answer", async () => {
  const b = new FakeBridge("main");
  b.answers["get_settings"] = (args: unknown) => ({ echoed: args });
  installBridge(b);

  assert.deepEqual(await invoke("get_settings", { orgId: "o1" }), { echoed: { orgId: "o1" } });
  assert.deepEqual(await invoke("get_settings"), { echoed: {} }, "no arguments travel as an empty object");
  await assert.rejects(invoke("nope"), (e) => e === "unknown command nope");
});

test("without the bridge (a plain browser) every call rejects with a readable text", async () => {
  installBridge(undefined);
  await assert.rejects(invoke("get_settings"), (e) => typeof e === "string" && /bridge is not available/.test(e));
  await assert.rejects(listen("history:updated", () => {}), /bridge is not available/);
  await assert.rejects(emit("pill:open", { where: "home" }), /bridge is not available/);
});

test("listen registers with the program, routes events by name and unlisten takes it back", async () => {
  const b = new FakeBridge("main");
  b.answers["plugin:event|unlisten"] = null;
  installBridge(b);

  const seenA: unknown[] = [];
  const seenB: unknown[] = [];
  const unA = await listen("pill:state", (p) => seenA.push(p));
  const unB = await listen("pill:state", (p) => seenB.push(p));
  assert.deepEqual(b.calls.slice(0, 2), [
    { cmd: "plugin:event|listen", args: { event: "pill:state" } },
    { cmd: "plugin:event|listen", args: { event: "pill:state" } },
  ]);

  b.deliver("pill:state", { state: "listening" });
  b.deliver("pill:edge", { edge: "left" }); // nobody listens to this one
  assert.deepEqual(seenA, [{ state: "listening" }]);
  assert.deepEqual(seenB, [{ state: "listening" }]);

  unA();
  unA(); // a second call does nothing more
  await flush();
  assert.deepEqual(
    b.calls.filter((c) => c.cmd === "plugin:event|unlisten"),
    [{ cmd: "plugin:event|unlisten", args: { event: "pill:state", eventId: 1 } }],
  );
  b.deliver("pill:state", { state: "idle" });
  assert.deepEqual(seenA, [{ state: "listening" }]);
  assert.deepEqual(seenB, [{ state: "listening" }, { state: "idle" }]);
  unB();
});

test("a handler that throws does not keep the others from their event", async () => {
  const b = new FakeBridge("main");
  b.answers["plugin:event|unlisten"] = null;
  installBridge(b);
  const seen: unknown[] = [];
  const origError = console.error;
  console.error = () => {};
  try {
    const un1 = await listen("sync:done", () => {
      throw new Error("boom");
    });
    const un2 = await listen("sync:done", (p) => seen.push(p));
    b.deliver("sync:done", 1);
    assert.deepEqual(seen, [1]);
    un1();
    un2();
  } finally {
    console.error = origError;
  }
});

test("a registration that finishes after its abort is removed at once and never delivers", async () => {
  const b = new FakeBridge("pill");
  b.answers["plugin:event|unlisten"] = null;
  installBridge(b);
  b.hold = true;

  const seen: unknown[] = [];
  const ac = new AbortController();
  const pending = listen("dictation:start", (p) => seen.push(p), ac.signal);
  ac.abort(); // the view went away before the program answered
  await b.release(); // the listener id arrives now
  await pending;
  await flush();
  b.deliver("dictation:start", {});
  assert.deepEqual(seen, []);
  assert.deepEqual(b.calls.at(-1), {
    cmd: "plugin:event|unlisten",
    args: { event: "dictation:start", eventId: 1 },
  });
});

test("aborting after registration unlistens like the returned function", async () => {
  const b = new FakeBridge("pill");
  b.answers["plugin:event|unlisten"] = null;
  installBridge(b);
  const seen: unknown[] = [];
  const ac = new AbortController();
  const un = await listen("dictation:stop", (p) => seen.push(p), ac.signal);
  b.deliver("dictation:stop", 1);
  ac.abort();
  un(); // after the abort: nothing more is sent
  await flush();
  b.deliver("dictation:stop", 2);
  assert.deepEqual(seen, [1]);
  assert.equal(b.commands().filter((c) => c === "plugin:event|unlisten").length, 1);
});

test("emit sends the event plugin's emit with the payload", async () => {
  const b = new FakeBridge("pill");
  b.answers["plugin:event|emit"] = null;
  installBridge(b);
  await emit("pill:open", { where: "languages" });
  assert.deepEqual(b.calls, [{ cmd: "plugin:event|emit", args: { event: "pill:open", payload: { where: "languages" } } }]);
});

test("window label: query parameter, then the bridge's label, then main; view by label", () => {
  const cases: Array<[search: string, bridgeLabel: string | undefined, label: string, view: string]> = [
    ["?window=meetingpill", "pill", "meetingpill", "meetingpill"],
    ["?window=meetingpill", undefined, "meetingpill", "meetingpill"],
    ["?window=", "pill", "pill", "pill"],
    ["", "pill", "pill", "pill"],
    ["?other=1", "main", "main", "main"],
    ["", undefined, "main", "main"],
    ["", "", "main", "main"],
    ["?window=settings", "main", "settings", "pill"],
  ];
  for (const [search, bridgeLabel, label, view] of cases) {
    installBridge(bridgeLabel === undefined ? undefined : new FakeBridge(bridgeLabel));
    const got = currentLabel(search);
    assert.equal(got, label, `label for ${JSON.stringify([search, bridgeLabel])}`);
    assert.equal(viewNameFor(got), view, `view for label ${got}`);
  }
});
