import { test } from "node:test";
import assert from "node:assert/strict";
import { HOTKEY_KEYS, hotkeyShortLabel, hotkeyLongLabel, hotkeyChoiceLabel } from "../src/hotkeys.ts";
import { categoryName } from "../src/categories.ts";

test("hotkey names: short and long labels, unknown names unchanged, none is Off in lists", () => {
  const cases: Array<[name: string, short: string, long: string, choice: string]> = [
    ["fn", "Fn", "Fn / 🌐 Globe", "Fn / 🌐 Globe"],
    ["right_opt", "Right ⌥", "Right ⌥ Option", "Right ⌥ Option"],
    ["left_opt", "Left ⌥", "Left ⌥ Option", "Left ⌥ Option"],
    ["right_cmd", "Right ⌘", "Right ⌘ Command", "Right ⌘ Command"],
    ["left_cmd", "Left ⌘", "Left ⌘ Command", "Left ⌘ Command"],
    ["right_ctrl", "Right ⌃", "Right ⌃ Control", "Right ⌃ Control"],
    ["left_ctrl", "Left ⌃", "Left ⌃ Control", "Left ⌃ Control"],
    ["right_shift", "Right ⇧", "Right ⇧ Shift", "Right ⇧ Shift"],
    ["left_shift", "Left ⇧", "Left ⇧ Shift", "Left ⇧ Shift"],
    ["f13", "F13", "F13", "F13"],
    ["f19", "F19", "F19", "F19"],
    ["f20", "f20", "f20", "f20"],
    ["hyper_key", "hyper_key", "hyper_key", "hyper_key"],
    ["FN", "FN", "FN", "FN"],
    ["none", "none", "none", "Off"],
  ];
  for (const [name, short, long, choice] of cases) {
    assert.deepEqual(
      [hotkeyShortLabel(name), hotkeyLongLabel(name), hotkeyChoiceLabel(name)],
      [short, long, choice],
      name,
    );
  }
  assert.deepEqual(HOTKEY_KEYS, [
    "fn", "right_opt", "left_opt", "right_cmd", "left_cmd", "right_ctrl", "left_ctrl",
    "right_shift", "left_shift", "f13", "f14", "f15", "f16", "f17", "f18", "f19",
  ]);
  // Names that are properties of every object are not labels.
  assert.equal(hotkeyShortLabel("constructor"), "constructor");
});

test("category names: the table, then capitalised, then Other", () => {
  const cases: Array<[string, string]> = [
    ["chat", "Personal"],
    ["work", "Work chat"],
    ["email", "Email"],
    ["prompt", "Prompts"],
    ["ticket", "Tickets"],
    ["notes", "Notes"],
    ["docs", "Docs"],
    ["social", "Social posts"],
    ["default", "Other apps"],
    ["command", "Command edits"],
    ["snippet", "Snippets"],
    ["browser", "Browser"],
    ["ärzte", "Ärzte"],
    ["x", "X"],
    ["Email", "Email"],
    ["constructor", "Constructor"],
    ["toString", "ToString"],
    ["", "Other"],
  ];
  for (const [name, shown] of cases) assert.equal(categoryName(name), shown, JSON.stringify(name));
});
