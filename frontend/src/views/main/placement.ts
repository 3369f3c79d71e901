// Where the profile menu opens: just above its trigger, left-aligned with it.

export interface Rect {
  left: number;
  top: number;
  width: number;
}

export interface MenuPlace {
  left: number;
  /** Distance of the menu's bottom edge from the viewport's bottom. */
  bottom: number;
  minWidth: number;
  maxHeight: number;
}

export const MENU_GAP = 8;
export const MENU_MIN_WIDTH = 240;
export const MENU_MIN_HEIGHT = 160;

export function placeMenu(trigger: Rect, viewportHeight: number): MenuPlace {
  return {
    left: trigger.left,
    bottom: viewportHeight - trigger.top + MENU_GAP,
    minWidth: Math.max(MENU_MIN_WIDTH, trigger.width),
    maxHeight: Math.max(MENU_MIN_HEIGHT, trigger.top - 16),
  };
}
