import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { applyAppearance, startAppearance, setAppearance, type AppearanceRoot } from "../src/appearance.ts";
import { usePrefStorage } from "../src/prefs.ts";
import { MemoryStorage } from "./memory-storage.ts";

class FakeRoot implements AppearanceRoot {
  classes = new Set<string>();
  style = { colorScheme: "" };
  classList = {
    toggle: (token: string, force: boolean) => {
      if (force) this.classes.add(token);
      else this.classes.delete(token);
      return force;
    },
  };
  state() {
    return { classes: [...this.classes].sort(), colorScheme: this.style.colorScheme };
  }
}

class FakeQuery {
  listeners = new Set<() => void>();
  addEventListener(_: "change", fn: () => void) {
    this.listeners.add(fn);
  }
  removeEventListener(_: "change", fn: () => void) {
    this.listeners.delete(fn);
  }
  fire() {
    for (const fn of this.listeners) fn();
  }
}

afterEach(() => usePrefStorage(null));

test("applying a choice sets exactly its class and colour scheme", () => {
  const root = new FakeRoot();
  root.classes.add("other");
  const cases = [
    ["dark", ["dark", "other"], "dark"],
    ["light", ["light", "other"], "light"],
    ["system", ["other"], ""],
    ["dark", ["dark", "other"], "dark"],
  ] as const;
  for (const [choice, classes, scheme] of cases) {
    applyAppearance(choice, root);
    assert.deepEqual(root.state(), { classes: [...classes], colorScheme: scheme }, choice);
  }
});

test("start applies the stored choice; an unknown one counts as system", () => {
  const storage = new MemoryStorage();
  usePrefStorage(storage);
  for (const [stored, classes, scheme] of [
    ["dark", ["dark"], "dark"],
    ["light", ["light"], "light"],
    ["blue", [], ""],
    [null, [], ""],
  ] as const) {
    storage.map.clear();
    if (stored) storage.setItem("corvolin.appearance", stored);
    const root = new FakeRoot();
    root.classes.add("dark"); // left over from before: must go unless chosen
    root.style.colorScheme = "dark";
    startAppearance({ root })();
    assert.deepEqual(root.state(), { classes: [...classes], colorScheme: scheme }, `stored ${stored}`);
  }
});

test("a system change re-applies only while the stored choice is system", () => {
  const storage = new MemoryStorage();
  usePrefStorage(storage);
  const root = new FakeRoot();
  const query = new FakeQuery();
  const stop = startAppearance({ root, darkQuery: query });
  assert.equal(query.listeners.size, 1);

  // The user picks dark in another window; the system then changes: keep dark.
  storage.setItem("corvolin.appearance", "dark");
  applyAppearance("dark", root);
  query.fire();
  assert.deepEqual(root.state(), { classes: ["dark"], colorScheme: "dark" });

  // Back to system (as another window would store it); the next change applies it.
  storage.setItem("corvolin.appearance", "system");
  query.fire();
  assert.deepEqual(root.state(), { classes: [], colorScheme: "" });

  stop();
  assert.equal(query.listeners.size, 0);
});

test("choosing stores the choice and applies it at once", () => {
  const storage = new MemoryStorage();
  usePrefStorage(storage);
  const root = new FakeRoot();
  setAppearance("light", root);
  assert.equal(storage.getItem("corvolin.appearance"), "light");
  assert.deepEqual(root.state(), { classes: ["light"], colorScheme: "light" });
});
