// How the page names the hotkeys of the settings record: a short label for
// running text and key caps, a long one for choice lists.

export const NO_KEY = "none";

const LABELS: ReadonlyArray<readonly [name: string, short: string, long: string]> = [
  ["fn", "Fn", "Fn / 🌐 Globe"],
  ["right_opt", "Right ⌥", "Right ⌥ Option"],
  ["left_opt", "Left ⌥", "Left ⌥ Option"],
  ["right_cmd", "Right ⌘", "Right ⌘ Command"],
  ["left_cmd", "Left ⌘", "Left ⌘ Command"],
  ["right_ctrl", "Right ⌃", "Right ⌃ Control"],
  ["left_ctrl", "Left ⌃", "Left ⌃ Control"],
  ["right_shift", "Right ⇧", "Right ⇧ Shift"],
  ["left_shift", "Left ⇧", "Left ⇧ Shift"],
  ...[13, 14, 15, 16, 17, 18, 19].map((n) => [`f${n}`, `F${n}`, `F${n}`] as const),
];

const BY_NAME = new Map(LABELS.map(([name, short, long]) => [name, { short, long }]));

/** Every key a hotkey can be set to, in the order choice lists show them. */
export const HOTKEY_KEYS: readonly string[] = LABELS.map(([name]) => name);

/** Short label; a name the table doesn't know is shown unchanged. */
export function hotkeyShortLabel(name: string): string {
  return BY_NAME.get(name)?.short ?? name;
}

/** Long label; a name the table doesn't know is shown unchanged. */
export function hotkeyLongLabel(name: string): string {
  return BY_NAME.get(name)?.long ?? name;
}

/** The entry of a choice list: the long label, "Off" for no key. */
export function hotkeyChoiceLabel(name: string): string {
  return name === NO_KEY ? "Off" : hotkeyLongLabel(name);
}
