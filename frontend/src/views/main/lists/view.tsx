// The frame the dictionary and snippet views share: heading, banner with
// starter chips, tabs and search, the share hint, the empty states and the
// rows. Rows are drawn as a window over the list (fixed row height), so a
// list of ten thousand entries costs about what a short one does. Every text
// from a row is rendered as text.

import "./lists.css";

import type { ComponentChildren, JSX } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { useStore } from "../../../store";
import { visible, type ListController, type ListRow, type Tab } from "./model";

export const ROW_HEIGHT = 56;
const OVERSCAN = 8;

export interface ListTexts {
  section: "dictionary" | "snippets";
  heading: string;
  bannerTitle: ComponentChildren;
  bannerText: string;
  bannerButton: string;
  sharedEmptyTitle: ComponentChildren;
  sharedEmptyText: string;
  emptyTitle: string;
  emptyText: string;
}

export interface Chip {
  label: string;
  add(): void;
}

export interface ListViewProps<R extends ListRow> {
  list: ListController<R>;
  texts: ListTexts;
  illustration: JSX.Element;
  chips: Chip[];
  /** The text the search looks in. */
  shown(r: R): string;
  /** The row's own content (before the tag and the buttons). */
  content(r: R): JSX.Element;
  onAdd(): void;
  onEdit(r: R): void;
  onInvite(): void;
}

const TABS: ReadonlyArray<readonly [Tab, string]> = [
  ["all", "All"],
  ["personal", "Personal"],
  ["shared", "Shared with team"],
];

export function ListView<R extends ListRow>(p: ListViewProps<R>) {
  const { rows, hint } = useStore(p.list.store);
  const [tab, setTab] = useState<Tab>("all");
  const [search, setSearch] = useState("");
  const [searching, setSearching] = useState(false);
  const [bannerClosed, setBannerClosed] = useState(false);
  const shownRows = useMemo(() => visible(rows, tab, search, p.shown), [rows, tab, search]);
  const q = search.trim();
  const t = p.texts;

  let body: JSX.Element;
  if (shownRows.length > 0) {
    body = <Rows rows={shownRows} row={(r) => <Row key={r.id} {...p} r={r} />} />;
  } else if (tab === "shared" && q === "") {
    body = (
      <div class="list-empty shared-empty" data-part="shared-empty">
        <h2>{t.sharedEmptyTitle}</h2>
        <p>{t.sharedEmptyText}</p>
        <button type="button" class="primary" onClick={p.onInvite}>
          Invite your team
        </button>
      </div>
    );
  } else if (q !== "") {
    body = (
      <div class="list-empty" data-part="empty">
        <p>{`No matches for “${q}”.`}</p>
      </div>
    );
  } else {
    body = (
      <div class="list-empty" data-part="empty">
        <h2>{t.emptyTitle}</h2>
        <p>{t.emptyText}</p>
      </div>
    );
  }

  return (
    <div class="list-view" data-section={t.section}>
      <header class="list-header">
        <h1>{t.heading}</h1>
        <button type="button" class="primary add-new" onClick={p.onAdd}>
          Add new
        </button>
      </header>
      {!bannerClosed && (
        <section class="list-banner" data-part="banner">
          {p.illustration}
          <div class="list-banner-body">
            <h2>{t.bannerTitle}</h2>
            <p>{t.bannerText}</p>
            <div class="list-banner-actions">
              <button type="button" class="primary" onClick={p.onAdd}>
                {t.bannerButton}
              </button>
              {p.chips.map((c) => (
                <button type="button" class="chip" data-chip={c.label} onClick={c.add}>
                  {c.label}
                </button>
              ))}
            </div>
          </div>
          <button type="button" class="banner-close" title="Close" aria-label="Close" onClick={() => setBannerClosed(true)}>
            ✕
          </button>
        </section>
      )}
      <div class="list-bar">
        <div class="tabs" role="tablist">
          {TABS.map(([id, label]) => (
            <button type="button" role="tab" data-tab={id} aria-selected={tab === id} class={tab === id ? "tab active" : "tab"} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {searching ? (
          <input
            class="list-search"
            type="search"
            placeholder="Search…"
            value={search}
            ref={(el) => el?.focus()}
            onInput={(e) => setSearch(e.currentTarget.value)}
            onBlur={(e) => e.currentTarget.value === "" && setSearching(false)}
          />
        ) : (
          <button type="button" class="icon-button search-button" title="Search" aria-label="Search" onClick={() => setSearching(true)}>
            <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
              <circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor" stroke-width="1.5" />
              <path d="M10.5 10.5L14 14" stroke="currentColor" stroke-width="1.5" />
            </svg>
          </button>
        )}
      </div>
      {hint !== null && (
        <div class="share-hint" data-part="share-hint">
          <span>{hint}</span>
          <button type="button" class="hint-close" aria-label="Close" onClick={() => p.list.closeHint()}>
            ✕
          </button>
        </div>
      )}
      {body}
    </div>
  );
}

function Row<R extends ListRow>(p: ListViewProps<R> & { r: R }) {
  const r = p.r;
  const shareTip = r.shared ? "Shared with team — click to remove" : "Add to team";
  return (
    <div class={r.favorite ? "list-row favorite" : "list-row"} data-id={r.id}>
      <div class="row-main">{p.content(r)}</div>
      {r.shared && <span class="team-tag">team</span>}
      <div class="row-actions">
        <button type="button" class={r.shared ? "row-button share on" : "row-button share"} data-action="share" title={shareTip} aria-label={shareTip} onClick={() => p.list.toggleShared(r.id)}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <circle cx="6" cy="6" r="2.5" fill="none" stroke="currentColor" stroke-width="1.4" />
            <path d="M1.5 14c0-2.5 2-4 4.5-4s4.5 1.5 4.5 4M11 4.5a2 2 0 010 4M12.5 10c1.3.4 2 1.8 2 4" fill="none" stroke="currentColor" stroke-width="1.4" />
          </svg>
        </button>
        <button type="button" class="row-button" data-action="edit" title="Edit" aria-label="Edit" onClick={() => p.onEdit(r)}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M3 13l1-3 7-7 2 2-7 7zM9.5 4.5l2 2" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round" />
          </svg>
        </button>
        <button type="button" class="row-button" data-action="delete" title="Delete" aria-label="Delete" onClick={() => p.list.remove(r.id)}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round" />
          </svg>
        </button>
        <button type="button" class={r.favorite ? "row-button star on" : "row-button star"} data-action="favorite" title="Favorite" aria-label="Favorite" aria-pressed={r.favorite} onClick={() => p.list.toggleFavorite(r.id)}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" fill={r.favorite ? "currentColor" : "none"} stroke="currentColor" stroke-width="1.3" stroke-linejoin="round" />
          </svg>
        </button>
      </div>
    </div>
  );
}

/** The rows in view (and a few either side) inside a scroller of the list's full height. */
function Rows<R extends ListRow>({ rows, row }: { rows: R[]; row: (r: R) => JSX.Element }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(window.innerHeight);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries.at(-1)?.contentRect;
      if (box && box.height > 0) setHeight(box.height);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
  return (
    <div class="list-rows" data-part="rows" ref={scroller} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div class="list-rows-inner" style={{ height: `${rows.length * ROW_HEIGHT}px` }}>
        <div class="list-rows-window" style={{ transform: `translateY(${first * ROW_HEIGHT}px)` }}>
          {rows.slice(first, last).map(row)}
        </div>
      </div>
    </div>
  );
}

/** A labelled on/off switch. */
export function Switch({ label, on, onChange, part, quiet }: { label: string; on: boolean; onChange: (on: boolean) => void; part?: string; quiet?: boolean }) {
  return (
    <label class="switch" data-switch={part ?? label}>
      <span class={quiet ? "switch-label quiet" : "switch-label"}>{label}</span>
      <input type="checkbox" role="switch" checked={on} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span class="switch-track" aria-hidden="true" />
    </label>
  );
}

/** The dialog frame: a press outside closes it. */
export function Dialog({ title, onClose, children, part }: { title: string; onClose: () => void; children: ComponentChildren; part: string }) {
  return (
    <div class="backdrop" data-part={part} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog list-dialog" role="dialog" aria-label={title}>
        <h2 class="dialog-title">{title}</h2>
        {children}
      </div>
    </div>
  );
}
