// A small mark per known connector, drawn here (simple shapes in each
// service's colour), and a neutral plug for any other id.

import type { JSX } from "preact";

const TILES: Record<string, { color: string; letters: string }> = {
  dbt: { color: "#ff694a", letters: "dbt" },
  apollo: { color: "#1f2a44", letters: "A" },
  clay: { color: "#3a3a3a", letters: "C" },
  mailchimp: { color: "#f2c94c", letters: "M" },
};

// Each drawing sits in a 24×24 box.
const SHAPES: Record<string, { color: string; draw: JSX.Element }> = {
  github: { color: "#24292f", draw: <path d="M12 4a8 8 0 0 0-2.5 15.6v-2.8c-2 .4-2.5-1-2.5-1l1-2 1 1.5 1.5-1C7 14 6 12 7 9.5l.5-2 2 1a7 7 0 0 1 5 0l2-1 .5 2c1 2.5 0 4.5-3.5 4.8l.5 1.2v4.1A8 8 0 0 0 12 4z" /> },
  sentry: { color: "#362d59", draw: <path d="M12 5l8 14h-4a6 6 0 0 0-6-6l1-2a8 8 0 0 1 7 6M12 5L4 19h3" fill="none" stroke="currentColor" stroke-width="2" /> },
  slack: { color: "#4a154b", draw: <path d="M9 4v16M15 4v16M4 9h16M4 15h16" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" /> },
  gmail: { color: "#ea4335", draw: <path d="M4 7v10h3v-6l5 4 5-4v6h3V7l-8 6z" /> },
  teams: { color: "#5059c9", draw: <path d="M5 7h10v2h-4v8H9V9H5zM17 9a2 2 0 1 0 0-4 2 2 0 0 0 0 4zm-1 1h4v5a2 2 0 0 1-4 0z" /> },
  snowflake: { color: "#29b5e8", draw: <path d="M12 3v18M4.2 7.5l15.6 9M4.2 16.5l15.6-9" stroke="currentColor" stroke-width="2" stroke-linecap="round" /> },
  elasticsearch: { color: "#00bfb3", draw: <path d="M5 9h14a7 7 0 0 0-14 0zm0 6h14a7 7 0 0 1-14 0zm-1-3.5h16v1H4z" /> },
  figma: { color: "#1e1e1e", draw: <path d="M9 3h3v6H9a3 3 0 0 1 0-6zm3 0h3a3 3 0 0 1 0 6h-3zM9 9h3v6H9a3 3 0 0 1 0-6zm6 0a3 3 0 1 1 0 6 3 3 0 0 1 0-6zM9 15h3v3a3 3 0 1 1-3-3z" /> },
  miro: { color: "#ffd02f", draw: <path d="M7 5h3l-2 14H5zm5 0h3l-2 14h-3zm5 0h3l-2 14h-3z" /> },
  stripe: { color: "#635bff", draw: <path d="M15 8c-1-1-5-1.5-5 .8 0 2.7 6 1.4 6 5.2 0 3.2-5 3.6-8 1.8" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" /> },
  linear: { color: "#5e6ad2", draw: <path d="M5 13l6 6a8 8 0 0 1-6-6zm0-3l9 9 2-.8L5.8 8zm2-3.5L17.5 17A8 8 0 0 0 7 6.5z" /> },
  atlassian: { color: "#0052cc", draw: <path d="M8 12c-1-1-2-1-2.5 0L3 18h7zm4-8c-2 3-2 6.5 0 10l2.5 4H21L13.5 4c-.5-.8-1-.8-1.5 0z" /> },
  notion: { color: "#111111", draw: <path d="M6 5h9l4 3v11H6zm3 4v8h1.5v-5l4 5H16V9h-1.5v5l-4-5z" fill-rule="evenodd" /> },
  obsidian: { color: "#7c3aed", draw: <path d="M12 3l6 5-2 12-8-2-3-6z" /> },
  google_analytics: { color: "#f9ab00", draw: <path d="M15 5h4v14h-4zm-5.5 6h4v8h-4zM6 15a2 2 0 1 1 0 4 2 2 0 0 1 0-4z" /> },
};

export function ConnectorMark({ id }: { id: string }) {
  const tile = TILES[id];
  if (tile)
    return (
      <span class="conn-mark conn-tile" data-mark={id} style={{ background: tile.color }} aria-hidden="true">
        {tile.letters}
      </span>
    );
  const shape = SHAPES[id];
  return (
    <span class="conn-mark" data-mark={shape ? id : "plug"} aria-hidden="true">
      <svg viewBox="0 0 24 24" width="28" height="28" fill="currentColor" style={{ color: shape?.color ?? "#6b7280" }}>
        {shape ? (
          shape.draw
        ) : (
          <path d="M9 3v5M15 3v5M7 8h10v3a5 5 0 0 1-10 0zM12 16v5" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" />
        )}
      </svg>
    </span>
  );
}
