// The navigation's line icons (24-unit grid, drawn with the text colour).

import type { NavId } from "./model";

const PATHS: Record<NavId | "sidebar", string> = {
  home: "M4 11l8-7 8 7v9h-5v-6H9v6H4z",
  dictionary: "M5 4h11a3 3 0 013 3v13H8a3 3 0 01-3-3zM5 17a3 3 0 013-3h11",
  snippets: "M8 6l-5 6 5 6M16 6l5 6-5 6M13.5 4l-3 16",
  style: "M4 20l4-1 11-11-3-3L5 16zM14 6l3 3",
  corvonote: "M6 3h9l4 4v14H6zM9 11h7M9 15h7M9 7h3",
  connectors: "M9 7V3M15 7V3M7 7h10v4a5 5 0 01-10 0zM12 16v5",
  sidebar: "M4 5h16v14H4zM9 5v14",
};

export function Icon({ name }: { name: NavId | "sidebar" }) {
  return (
    <svg class="icon" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
      <path d={PATHS[name]} fill="none" stroke="currentColor" stroke-width="1.7" stroke-linejoin="round" />
    </svg>
  );
}
