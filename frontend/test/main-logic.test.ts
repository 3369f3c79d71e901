// The main window's pure parts and its update notice without a page: the
// meeting title rule, the profile menu's place, the double-click throttle, the
// update checks, snooze and progress through the updater's channel, and the
// command map against the program's command table.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ManualClock } from "../src/clock.ts";
import { meetingTitle } from "../src/meeting/title.ts";
import { placeMenu } from "../src/views/main/placement.ts";
import { maximizeOnDoubleClick } from "../src/views/main/maximize.ts";
import { CHECK_EVERY_MS, UpdateController, type UpdateDeps } from "../src/views/main/update-model.ts";
import { updaterPlugin, type UpdateInfo } from "../src/bridge/plugins.ts";
import { COMMAND_NAMES, type Call } from "../src/bridge/commands.ts";
import { MainController } from "../src/views/main/model.ts";
import { createSharedStores } from "../src/shared.ts";
import { FakeBridge, flush, installBridge } from "./fake-bridge.ts";

test("meeting titles, first matching rule wins", () => {
  const rows: Array<[string, string, string]> = [
    ["us.zoom.xos", "zoom.us", "Zoom meeting detected"],
    ["com.microsoft.teams2", "Microsoft Teams", "Teams meeting detected"],
    ["com.cisco.WebexMeetings", "Webex", "Webex meeting detected"],
    ["com.tinyspeck.slackmacgap", "Slack", "Slack huddle detected"],
    ["app.slack.desktop", "", "Slack huddle detected"],
    ["com.google.Chrome.app.meet.google", "Meet", "Google Meet detected"],
    ["com.google.Chrome", "Google Chrome", "Meeting detected"],
    ["company.thebrowser.Browser", "Arc", "Meeting detected"],
    ["org.example.talk", "   ", "Meeting detected"],
    ["org.example.talk", "  Talk  ", "Talk meeting detected"],
  ];
  for (const [id, name, title] of rows) assert.equal(meetingTitle(id, name), title, `${id} / ${name}`);
});

test("the profile menu opens 8 px above its trigger, at least 240 wide and 160 high", () => {
  const rows: Array<[{ left: number; top: number; width: number }, number, object]> = [
    [{ left: 10, top: 700, width: 200 }, 760, { left: 10, bottom: 68, minWidth: 240, maxHeight: 684 }],
    [{ left: 10, top: 700, width: 300 }, 760, { left: 10, bottom: 68, minWidth: 300, maxHeight: 684 }],
    [{ left: 4, top: 100, width: 50 }, 300, { left: 4, bottom: 208, minWidth: 240, maxHeight: 160 }],
  ];
  for (const [trigger, height, place] of rows) assert.deepEqual(placeMenu(trigger, height), place);
});

test("double clicks on the top strip toggle maximizing at most once in 400 ms", () => {
  for (const [gap, toggles] of [
    [300, 1],
    [500, 2],
  ] as const) {
    const clock = new ManualClock(0);
    let n = 0;
    const dbl = maximizeOnDoubleClick(clock, () => n++);
    dbl({ button: 0 });
    clock.advance(gap);
    dbl({ button: 0 });
    dbl({ button: 2 });
    assert.equal(n, toggles, `${gap} ms apart`);
  }
});

// ---- the update notice

const OFFER: UpdateInfo = { version: "0.2.1", currentVersion: "0.2.0", date: "2026-12-01T10:00:00Z", body: "  a\nb  " };

class UpdateRig {
  clock = new ManualClock(0);
  storage = new Map<string, string>();
  offers: Array<UpdateInfo | null | Error> = [];
  logs: string[] = [];
  restarts = 0;
  bridge = new FakeBridge("main");
  c: UpdateController;
  constructor() {
    installBridge(this.bridge);
    this.bridge.hold = true;
    this.bridge.answers["plugin:updater|download_and_install"] = null;
    this.c = this.make();
  }
  make(): UpdateController {
    const deps: UpdateDeps = {
      clock: this.clock,
      check: async () => {
        const o = this.offers.shift() ?? null;
        if (o instanceof Error) throw o.message;
        return o;
      },
      downloadAndInstall: updaterPlugin.downloadAndInstall,
      restart: async () => void this.restarts++,
      downloadUrl: "https://example.test/download",
      getSnoozed: () => this.storage.get("snoozed") ?? null,
      setSnoozed: (v) => void this.storage.set("snoozed", v),
      log: (l) => void this.logs.push(l),
    };
    return new UpdateController(deps);
  }
  channelId(): number {
    const call = [...this.bridge.calls].reverse().find((c) => c.cmd === "plugin:updater|download_and_install");
    return (call!.args as { onEvent: number }).onEvent;
  }
}

test("checks at start and every six hours; a snoozed version stays hidden across a reload, a newer one shows", async () => {
  const r = new UpdateRig();
  r.offers.push(OFFER);
  r.c.start();
  assert.equal(r.c.state.phase, "checking");
  assert.equal(r.c.visible(), false);
  await flush();
  assert.equal(r.c.state.phase, "available");
  assert.equal(r.c.state.notes, "a\nb");
  assert.equal(r.c.visible(), true);
  r.c.openDialog();
  r.c.closeDialog(); // "Later"
  assert.equal(r.storage.get("snoozed"), "0.2.1");
  assert.equal(r.c.visible(), false);
  r.c.stop();

  // The page again: the same offer stays hidden at start and at the next check.
  const again = r.make();
  r.offers.push(OFFER, OFFER, { ...OFFER, version: "0.2.2" }, new Error("offline"));
  again.start();
  await flush();
  assert.equal(again.visible(), false);
  r.clock.advance(CHECK_EVERY_MS - 1);
  await flush();
  assert.equal(r.offers.length, 3, "not checked before six hours");
  r.clock.advance(1);
  await flush();
  assert.equal(again.state.phase, "available");
  assert.equal(again.visible(), false);
  r.clock.advance(CHECK_EVERY_MS);
  await flush();
  assert.equal(again.state.version, "0.2.2");
  assert.equal(again.visible(), true);
  // A failed check is quiet: the console line, and no notice.
  r.clock.advance(CHECK_EVERY_MS);
  await flush();
  assert.equal(again.state.phase, "idle");
  assert.deepEqual(r.logs, ["[update] check failed: offline"]);
  again.stop();
  assert.equal(r.clock.pending(), 0);
});

test("download progress through the call's channel, with and without a length", async () => {
  const rows: Array<{ length: number | null; chunks: number[]; shown: number[] }> = [
    { length: 1000, chunks: [100, 400, 495, 5], shown: [10, 50, 99, 99] },
    { length: null, chunks: [100, 400], shown: [50, 50] },
  ];
  for (const row of rows) {
    const r = new UpdateRig();
    r.offers.push(OFFER);
    r.c.start();
    await flush();
    r.c.openDialog();
    const done = r.c.install();
    assert.deepEqual([r.c.state.phase, r.c.state.percent], ["downloading", 0]);
    assert.equal(r.c.canClose(), false);
    r.c.closeDialog();
    assert.equal(r.c.state.dialogOpen, true, "inert while downloading");
    const id = r.channelId();
    r.bridge.send(id, { event: "Started", data: { contentLength: row.length } });
    const seen: number[] = [];
    for (const chunk of row.chunks) {
      r.bridge.send(id, { event: "Progress", data: { chunkLength: chunk } });
      seen.push(r.c.state.percent);
    }
    assert.deepEqual(seen, row.shown);
    r.bridge.send(id, { event: "Finished" });
    assert.deepEqual([r.c.state.phase, r.c.state.percent], ["installing", 100]);
    await r.bridge.release();
    await done;
    assert.equal(r.c.state.phase, "ready");
    assert.equal(r.bridge.openChannels(), 0, "the channel closes with its call");
    r.c.closeDialog();
    assert.equal(r.c.state.dialogOpen, true, "inert when ready");
    r.c.restart();
    await flush();
    assert.equal(r.restarts, 1);
    r.c.stop();
  }
});

test("a failed install names the download page and writes the console line", async () => {
  const r = new UpdateRig();
  r.offers.push(OFFER);
  r.c.start();
  await flush();
  const done = r.c.install();
  r.bridge.answers["plugin:updater|download_and_install"] = () => Promise.reject("signature mismatch");
  await r.bridge.release();
  await done;
  assert.equal(r.c.state.phase, "error");
  assert.equal(
    r.c.state.error,
    "The update couldn't be installed. You can download the latest build from https://example.test/download.",
  );
  assert.deepEqual(r.logs, ["[update] install failed: signature mismatch"]);
  r.c.closeDialog();
  assert.equal(r.c.state.dialogOpen, false);
  r.c.stop();
  installBridge(undefined);
});

// ---- the command map against the program's command table

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

function registeredCommands(): Set<string> {
  const names = new Set<string>();
  const walk = (dir: string) => {
    for (const f of readdirSync(dir)) {
      const p = join(dir, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (p.endsWith(".cpp"))
        for (const m of readFileSync(p, "utf8").matchAll(/(?:register_command\(\s*\{|\b[a-z_]+_command\(\s*)"([a-z_]+)"/g))
          names.add(m[1]!);
    }
  };
  walk(join(repo, "src"));
  return names;
}

// Commands of the page whose operations later work builds; each leaves this
// list when the program registers it.
const NOT_YET_BUILT = [
  "open_microphone_settings",
];

test("every command the page calls is in the program's command table or listed as still to come", () => {
  const table = registeredCommands();
  // The scan itself works: commands of every registration form are found.
  for (const known of ["get_auth", "get_settings", "open_external", "onboarding_state", "list_orgs"])
    assert.ok(table.has(known), `the scan finds ${known}`);
  const missing = COMMAND_NAMES.filter((n) => !table.has(n));
  assert.deepEqual(missing, NOT_YET_BUILT);
});

test("a hidden main window does not ask whether it is docked; shown again, it asks every 2 s", async () => {
  const clock = new ManualClock(0);
  let visible = false;
  const asked: string[] = [];
  const c = new MainController({
    clock,
    call: ((name: string) => {
      asked.push(name);
      return name === "notes_is_docked" ? Promise.reject("not found") : Promise.resolve(null);
    }) as Call,
    on: () => Promise.resolve(),
    stores: createSharedStores(),
    visible: () => visible,
  });
  c.start();
  await flush();
  clock.advance(10_000);
  await flush();
  assert.equal(asked.filter((n) => n === "notes_is_docked").length, 0);
  visible = true;
  for (let i = 0; i < 3; i++) {
    clock.advance(2000);
    await flush();
  }
  assert.equal(asked.filter((n) => n === "notes_is_docked").length, 3);
  c.stop();
  assert.equal(clock.pending(), 0);
});
