import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import * as prefs from "../src/prefs.ts";
import { MemoryStorage, BrokenStorage } from "./memory-storage.ts";

afterEach(() => prefs.usePrefStorage(null));

test("every preference has its default when nothing is stored", () => {
  prefs.usePrefStorage(new MemoryStorage());
  assert.equal(prefs.appearancePref(), "system");
  assert.equal(prefs.sidebarOpenPref(), true);
  assert.equal(prefs.heroDismissedPref("dictation"), false);
  assert.equal(prefs.heroDismissedPref("notetaker"), false);
  assert.equal(prefs.onboardingMusicPref(), true);
  assert.deepEqual(prefs.mutedMeetingAppsPref(), []);
  assert.equal(prefs.updateSnoozedPref(), null);
  assert.equal(prefs.getPref("anything", "fallback"), "fallback");
});

test("stored values are read under their keys, odd values take the default", () => {
  const s = new MemoryStorage();
  prefs.usePrefStorage(s);
  const cases: Array<[key: string, value: string, read: () => unknown, expected: unknown]> = [
    ["corvolin.appearance", "dark", prefs.appearancePref, "dark"],
    ["corvolin.appearance", "light", prefs.appearancePref, "light"],
    ["corvolin.appearance", "blue", prefs.appearancePref, "system"],
    ["corvolin.appearance", "Dark", prefs.appearancePref, "system"],
    ["corvolin.sidebar.open", "closed", prefs.sidebarOpenPref, false],
    ["corvolin.sidebar.open", "open", prefs.sidebarOpenPref, true],
    ["corvolin.sidebar.open", "junk", prefs.sidebarOpenPref, true],
    ["corvolin.hero.dictation", "dismissed", () => prefs.heroDismissedPref("dictation"), true],
    ["corvolin.hero.notetaker", "dismissed", () => prefs.heroDismissedPref("notetaker"), true],
    ["corvolin.hero.notetaker", "shown", () => prefs.heroDismissedPref("notetaker"), false],
    ["corvolin.onboarding.music", "off", prefs.onboardingMusicPref, false],
    ["corvolin.onboarding.music", "OFF", prefs.onboardingMusicPref, true],
    ["corvolin:mutedMeetingApps", '["us.zoom.xos","com.microsoft.teams"]', prefs.mutedMeetingAppsPref, ["us.zoom.xos", "com.microsoft.teams"]],
    ["corvolin:mutedMeetingApps", "not json", prefs.mutedMeetingAppsPref, []],
    ["corvolin:mutedMeetingApps", '{"a":1}', prefs.mutedMeetingAppsPref, []],
    ["corvolin:mutedMeetingApps", '["ok",3,null]', prefs.mutedMeetingAppsPref, ["ok"]],
    ["cl_update_snoozed", "1.4.2", prefs.updateSnoozedPref, "1.4.2"],
  ];
  for (const [key, value, read, expected] of cases) {
    s.map.clear();
    s.setItem(key, value);
    assert.deepEqual(read(), expected, `${key} = ${value}`);
  }
});

test("setters write the values the readers understand", () => {
  const s = new MemoryStorage();
  prefs.usePrefStorage(s);
  prefs.setSidebarOpenPref(false);
  prefs.dismissHeroPref("dictation");
  prefs.setOnboardingMusicPref(false);
  prefs.setMutedMeetingAppsPref(["us.zoom.xos"]);
  prefs.setUpdateSnoozedPref("2.0.0");
  assert.deepEqual(Object.fromEntries(s.map), {
    "corvolin.sidebar.open": "closed",
    "corvolin.hero.dictation": "dismissed",
    "corvolin.onboarding.music": "off",
    "corvolin:mutedMeetingApps": '["us.zoom.xos"]',
    cl_update_snoozed: "2.0.0",
  });
  prefs.setSidebarOpenPref(true);
  prefs.setOnboardingMusicPref(true);
  assert.equal(s.getItem("corvolin.sidebar.open"), "open");
  assert.equal(s.getItem("corvolin.onboarding.music"), "on");
  prefs.removePref("cl_update_snoozed");
  assert.equal(prefs.updateSnoozedPref(), null);
});

test("a failing storage gives defaults and swallows writes", () => {
  prefs.usePrefStorage(new BrokenStorage());
  assert.equal(prefs.appearancePref(), "system");
  assert.deepEqual(prefs.mutedMeetingAppsPref(), []);
  assert.doesNotThrow(() => {
    prefs.setPref("corvolin.appearance", "dark");
    prefs.dismissHeroPref("notetaker");
    prefs.removePref("corvolin.appearance");
  });
});

test("no storage at all (outside a web view) behaves like an empty one", () => {
  prefs.usePrefStorage(null);
  assert.equal((globalThis as { localStorage?: unknown }).localStorage, undefined);
  assert.equal(prefs.sidebarOpenPref(), true);
  assert.doesNotThrow(() => prefs.setSidebarOpenPref(false));
});
