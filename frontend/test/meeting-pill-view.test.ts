// The meeting pill in a real browser engine at its window's size, with a fake
// program behind the bridge and the page's clock driven by hand.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness, type OpenOptions, type ViewPage } from "./page-harness.ts";
import { timeSince, stopAskingLabel } from "../src/views/meeting-pill/model.ts";

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const ZOOM = { bundle_id: "us.zoom.xos", app_name: "Zoom" };

async function openMeetingPill(opts: OpenOptions = {}): Promise<ViewPage> {
  return h.open({
    label: "meetingpill",
    viewport: { width: 560, height: 150 },
    ...opts,
    replies: { meeting_current: { value: null }, ...opts.replies },
  });
}

async function done(v: ViewPage): Promise<void> {
  assert.deepEqual(v.problems, [], "no page errors");
  await v.close();
}

const shown = (v: ViewPage) => v.page.locator(".meeting-pill").count();
const names = async (v: ViewPage) => (await v.calls()).map((c) => c.cmd);

test("time since and the menu item's text", () => {
  const cases: Array<[number, string]> = [
    [0, "Now"],
    [44_999, "Now"],
    [45_000, "1m ago"],
    [89_999, "1m ago"],
    [90_000, "2m ago"],
    [59 * 60_000, "59m ago"],
    [59.5 * 60_000, "1h ago"],
    [150 * 60_000, "3h ago"],
  ];
  for (const [ms, text] of cases) assert.equal(timeSince(ms), text, String(ms));
  assert.equal(stopAskingLabel("Zoom"), "Stop asking for Zoom");
  assert.equal(stopAskingLabel("  "), "Stop asking for this app");
});

test("a current meeting shows at start; its box grown by 6 px is sent once per change; 9 s dismiss it", async () => {
  const v = await openMeetingPill({ replies: { meeting_current: { value: ZOOM } } });
  await v.tick(50);
  assert.equal(await shown(v), 1);
  assert.equal(await v.page.locator(".mp-title").textContent(), "Zoom meeting detected");
  assert.equal(await v.page.locator(".mp-since").textContent(), "Now");
  const box = await v.page.locator(".meeting-pill").evaluate((el) => {
    const b = el.getBoundingClientRect();
    return { x: b.x, y: b.y, width: b.width, height: b.height };
  });
  let sent = await v.calls("set_overlay_hit_bounds");
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0]!.args, { x: box.x - 6, y: box.y - 6, width: box.width + 12, height: box.height + 12 });
  assert.ok(Math.abs(box.x + box.width / 2 - 280) < 1, "centred in the window");
  // Frames that measure the same box send nothing.
  await v.tick(1000);
  assert.equal((await v.calls("set_overlay_hit_bounds")).length, 1);
  // The menu makes the box no different; a longer title does.
  await v.emit("meeting:detected", { bundle_id: "org.example.talk", app_name: "A much longer application name" });
  await v.tick(50);
  sent = await v.calls("set_overlay_hit_bounds");
  assert.equal(sent.length, 2);
  assert.equal(await v.page.locator(".mp-title").textContent(), "A much longer application name meeting detected");

  await v.clearCalls();
  await v.tick(8900);
  assert.equal(await shown(v), 1);
  await v.tick(200);
  assert.equal(await shown(v), 0);
  assert.deepEqual(await names(v), ["meeting_pill_close", "clear_overlay_hit_bounds"]);
  await v.tick(5000);
  assert.deepEqual(await names(v), ["meeting_pill_close", "clear_overlay_hit_bounds"], "cleared once");
  await done(v);
});

test("a muted application closes the pill at once and is never shown", async () => {
  const storage = { "corvolin:mutedMeetingApps": JSON.stringify(["us.zoom.xos"]) };
  const v = await openMeetingPill({ storage, replies: { meeting_current: { value: ZOOM } } });
  await v.tick(50);
  assert.equal(await shown(v), 0);
  await v.emit("meeting:detected", ZOOM);
  await v.tick(50);
  assert.equal(await shown(v), 0);
  assert.deepEqual(await names(v), ["meeting_current", "clear_overlay_hit_bounds", "meeting_pill_close"]);
  await done(v);
});

test("the pointer pauses the dismissal; leaving starts it again; the time since refreshes", async () => {
  const v = await openMeetingPill();
  await v.emit("meeting:detected", ZOOM);
  await v.tick(50);
  await v.page.hover(".mp-title");
  await v.tick(40_000);
  assert.equal(await shown(v), 1, "kept while the pointer is inside");
  assert.equal(await v.page.locator(".mp-since").textContent(), "Now");
  await v.tick(20_000);
  assert.equal(await v.page.locator(".mp-since").textContent(), "1m ago");
  await v.page.mouse.move(5, 140);
  await v.tick(8900);
  assert.equal(await shown(v), 1);
  await v.tick(200);
  assert.equal(await shown(v), 0);
  assert.ok((await names(v)).includes("meeting_pill_close"));
  await done(v);
});

test("Start Notetaker hides the pill and asks for the notetaker; the end of a meeting hides it silently", async () => {
  const v = await openMeetingPill();
  await v.emit("meeting:detected", ZOOM);
  await v.tick(50);
  await v.clearCalls();
  await v.page.click("text=Start Notetaker");
  await v.settle();
  assert.equal(await shown(v), 0);
  assert.deepEqual(await names(v), ["meeting_open_notetaker", "clear_overlay_hit_bounds"]);

  await v.emit("meeting:detected", ZOOM);
  await v.tick(50);
  await v.clearCalls();
  await v.emit("meeting:ended");
  assert.equal(await shown(v), 0);
  assert.deepEqual(await names(v), ["clear_overlay_hit_bounds"]);
  await done(v);
});

test("Stop asking mutes the application; names of other applications stay text", async () => {
  const v = await openMeetingPill();
  const name = '<img src="x" onerror="window.__pwned = 1">';
  await v.emit("meeting:detected", { bundle_id: "org.example.x", app_name: "" });
  await v.tick(50);
  await v.page.click(".mp-more");
  assert.equal(await v.page.locator(".mp-mute").textContent(), "Stop asking for this app");
  await v.tick(20_000);
  assert.equal(await shown(v), 1, "the open menu holds the pill");
  await v.page.click(".mp-mute");
  await v.settle();
  assert.equal(await shown(v), 0);
  assert.ok((await names(v)).includes("meeting_pill_close"));
  const muted = await v.page.evaluate(() => localStorage.getItem("corvolin:mutedMeetingApps"));
  assert.deepEqual(JSON.parse(muted!), ["org.example.x"]);

  await v.emit("meeting:detected", { bundle_id: "org.example.y", app_name: name });
  await v.tick(50);
  assert.equal(await v.page.locator(".mp-title").textContent(), name + " meeting detected");
  assert.equal(await v.page.locator(".meeting-pill img").count(), 0);
  await v.tick(500);
  assert.equal(await v.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
  await done(v);
});
