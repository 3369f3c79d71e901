// The Home section: which key dictates, the banner, the streak panel with its
// calendar, facts and insights, and the searchable history with its actions.
// History texts, application names and everything else from outside are
// rendered as text only.

import "./home.css";

import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { windowPlugin } from "../../../bridge/plugins";
import { categoryName } from "../../../categories";
import { systemClock } from "../../../clock";
import { hotkeyShortLabel } from "../../../hotkeys";
import { useStore } from "../../../store";
import type { HistoryEntry } from "../../../bridge/commands";
import { HELP_URL } from "../addresses";
import type { SectionProps } from "../sections";
import { HomeController } from "./model";
import { DictationIllustration } from "./illustration";
import {
  averageWords,
  calendarGrid,
  cellTooltip,
  clockLabel,
  compact,
  dayLabel,
  entryText,
  streakFigures,
  streakMessage,
  timeSaved,
  topShares,
  weeksForWidth,
  type StreakFigures,
} from "./streak";

const ROW_LABELS = ["", "Mon", "", "Wed", "", "Fri", ""];
// History rows built before the window's first paint. The list starts below
// the streak panel, out of the first screen at the window's size, and each
// row's day label needs a date formatter whose first use is costly: the
// rows follow in the frame after.
const FIRST_ROWS = 0;

function KeyCap({ label }: { label: string }) {
  return <kbd class="key-cap">{label}</kbd>;
}

export default function HomeView({ stores }: SectionProps) {
  const home = useMemo(
    () =>
      new HomeController({
        clock: systemClock,
        call,
        writeClipboard: (t) => navigator.clipboard.writeText(t),
        fullscreen: { get: windowPlugin.isFullscreen, set: windowPlugin.setFullscreen },
        helpUrl: HELP_URL,
        onSettings: (s) => stores.settings.set(s),
      }),
    [],
  );
  useLayoutEffect(() => {
    home.start();
    return () => home.stop();
  }, []);
  const s = useStore(home.store);
  const history = useStore(stores.history);
  const key = hotkeyShortLabel(s.dictateKey);
  const newestApp = typeof history[0]?.app === "string" ? history[0].app : "";

  return (
    <div class="home" data-section="home">
      <header class="home-header">
        <h1 class="home-title">
          {"Hold "}
          <KeyCap label={key} />
          {" to dictate"}
          {newestApp !== "" && <span class="home-on">{`on ${newestApp}`}</span>}
        </h1>
        <button type="button" class="icon-button fullscreen" title="Fullscreen" aria-label="Fullscreen" aria-pressed={s.fullscreen} onClick={() => void home.toggleFullscreen()}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" fill="none" stroke="currentColor" stroke-width="1.5" />
          </svg>
        </button>
      </header>
      {!s.heroDismissed && (
        <section class="hero" data-part="hero">
          <DictationIllustration />
          <div class="hero-body">
            <h2 class="hero-title">{`Hold down ${key} to dictate`}</h2>
            <p class="hero-text">
              {"CorvoLin works in all your apps. Try it in "}
              <b>email, messages, docs</b>
              {" or anywhere else."}
            </p>
            <button type="button" class="hero-help" onClick={() => home.openHelp()}>
              See how it works
            </button>
          </div>
          <button type="button" class="hero-close" title="Dismiss" aria-label="Dismiss" onClick={() => home.dismissHero()}>
            ✕
          </button>
        </section>
      )}
      <StreakPanel history={history} />
      <HistoryList home={home} history={history} keyLabel={key} />
    </div>
  );
}

// ---- the streak panel

function StreakPanel({ history }: { history: HistoryEntry[] }) {
  const chart = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = chart.current;
    if (!el || typeof ResizeObserver !== "function") return;
    // The observer reports the width after layout: reading it here would force
    // a layout of the whole history before the first paint.
    const observer = new ResizeObserver((entries) => {
      const box = entries.at(-1)?.contentRect;
      if (box) setWidth(Math.round(box.width));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // Only a new list or a new width recomputes; "now" is read with the list.
  const figures = useMemo(() => ({ f: streakFigures(history, Date.now()), now: Date.now() }), [history]);
  const weeks = weeksForWidth(width);
  // The chart is built once its width is known: a grid at a guessed width
  // would cost the first paint hundreds of cells and be rebuilt right after.
  const waiting = width === null && typeof ResizeObserver === "function";
  const grid = useMemo(
    () => (waiting ? { columns: [], months: [] } : calendarGrid(figures.f, weeks, figures.now)),
    [figures, weeks, waiting],
  );
  const f = figures.f;
  const description = `Dictation activity: ${f.days.length} active days, current streak ${f.current} days, longest ${f.longest} days.`;
  return (
    <section class="streak" data-part="streak">
      <div class="streak-head">
        <span class={f.current > 0 ? "flame lit" : "flame"} aria-hidden="true">
          <svg width="22" height="22" viewBox="0 0 24 24">
            <path d="M12 2c1 4 6 6 6 12a6 6 0 0 1-12 0c0-3 2-5 3-6 0 2 1 3 2 3 0-4-1-6 1-9z" fill="currentColor" />
          </svg>
        </span>
        <span class="streak-count">
          <b>{f.current}</b> day streak
        </span>
        <span class="streak-message">{streakMessage(f.current, f.longest)}</span>
      </div>
      <div class="facts">
        <Fact label="Words" value={compact(f.totalWords)} caption="dictated" />
        <Fact label="Time saved" value={timeSaved(f.totalWords)} caption="typing" />
        <Fact label="Dictations" value={compact(f.totalDictations)} caption="total" />
      </div>
      <div class="calendar" ref={chart} data-weeks={weeks}>
        <div class="months" style={{ gridTemplateColumns: `repeat(${weeks}, 12px)` }}>
          {grid.months.map((m) => (
            <span class="month" style={{ gridColumn: `${m.column + 1}` }} data-column={m.column}>
              {m.label}
            </span>
          ))}
        </div>
        <div class="calendar-body">
          <div class="row-labels">
            {ROW_LABELS.map((l) => (
              <span class="row-label">{l}</span>
            ))}
          </div>
          <div class="weeks" role="img" aria-label={description}>
            {grid.columns.map((col) => (
              <div class="week">
                {col.map((c) => (
                  <span
                    class={`cell l${c.level}${c.future ? " future" : ""}${c.today ? " today" : ""}`}
                    data-level={c.level}
                    title={cellTooltip(c)}
                  />
                ))}
              </div>
            ))}
          </div>
        </div>
        <div class="legend">
          <span class="legend-today">{f.activeToday ? "Counted today" : "Today is still open"}</span>
          <span class="legend-scale">
            Less
            {[0, 1, 2, 3, 4].map((l) => (
              <span class={`cell l${l}`} data-level={l} />
            ))}
            More
          </span>
        </div>
      </div>
      <Insights history={history} f={f} />
    </section>
  );
}

function Fact({ label, value, caption }: { label: string; value: string; caption: string }) {
  return (
    <div class="fact">
      <span class="fact-label">{label}</span>
      <b class="fact-value">{value}</b>
      <span class="fact-caption">{caption}</span>
    </div>
  );
}

function Insights({ history, f }: { history: HistoryEntry[]; f: StreakFigures }) {
  const shares = useMemo(
    () => ({
      apps: topShares(history.map((e) => e.app), 5),
      profiles: topShares(history.map((e) => e.profile), 4),
    }),
    [history],
  );
  const bars = (list: typeof shares.apps, name: (n: string) => string, empty: string) =>
    list.length === 0 ? (
      <p class="insight-empty">{empty}</p>
    ) : (
      <ul class="bars">
        {list.map((s) => (
          <li class="bar-row">
            <span class="bar-name">{name(s.name)}</span>
            <span class="bar-track">
              <span class="bar" style={{ width: `${s.bar}%` }} />
            </span>
            <span class="bar-percent">{`${s.percent}%`}</span>
          </li>
        ))}
      </ul>
    );
  const plural = (n: number, one: string) => (n === 1 ? one : `${one}s`);
  return (
    <div class="insights">
      <div class="insight" data-insight="apps">
        <h3>Where you dictate</h3>
        {bars(shares.apps, (n) => n, "Dictate somewhere to see this.")}
      </div>
      <div class="insight" data-insight="destinations">
        <h3>By destination</h3>
        {bars(shares.profiles, categoryName, "No destinations yet.")}
      </div>
      <div class="insight" data-insight="glance">
        <h3>At a glance</h3>
        <div class="glance">
          <Fact label="Longest run" value={String(f.longest)} caption={plural(f.longest, "day")} />
          <Fact label="Active days" value={String(f.days.length)} caption="total" />
          <Fact label="Avg words" value={String(averageWords(f))} caption="per dictation" />
          <Fact label="Busiest day" value={String(f.busiest)} caption={plural(f.busiest, "dictation")} />
        </div>
      </div>
    </div>
  );
}

// ---- the history list

function HistoryList({ home, history, keyLabel }: { home: HomeController; history: HistoryEntry[]; keyLabel: string }) {
  const s = useStore(home.store);
  const [query, setQuery] = useState("");
  const searching = query.trim() !== "";
  const shown = useMemo(() => {
    if (!searching) return history;
    const q = query.toLowerCase();
    return history.filter((e) => entryText(e).toLowerCase().includes(q));
  }, [history, query, searching]);
  // The rows come right after the first paint, so that paint does not wait
  // for hundreds of them.
  const [all, setAll] = useState(false);
  useLayoutEffect(() => {
    if (all || shown.length <= FIRST_ROWS) return;
    let timer: unknown = null;
    const frame = systemClock.requestFrame(() => {
      timer = systemClock.setTimeout(() => setAll(true), 0);
    });
    return () => {
      systemClock.cancelFrame(frame);
      if (timer !== null) systemClock.clearTimeout(timer);
    };
  }, [all, shown.length > FIRST_ROWS]);
  const groups = useMemo(() => {
    const now = Date.now();
    const out: Array<{ label: string; entries: HistoryEntry[] }> = [];
    for (const e of all ? shown : shown.slice(0, FIRST_ROWS)) {
      const label = dayLabel(e.ts, now);
      const last = out.at(-1);
      if (last && last.label === label) last.entries.push(e);
      else out.push({ label, entries: [e] });
    }
    return out;
  }, [shown, all]);

  return (
    <section class="history" data-part="history">
      <div class="history-head">
        <h2>History</h2>
        <button type="button" class="icon-button more" title="More" aria-label="More">
          ⋯
        </button>
        <input
          class="history-search"
          type="search"
          placeholder={`Search ${history.length} histories`}
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        />
      </div>
      {shown.length === 0 ? (
        searching ? (
          <p class="history-empty">{`No matches for “${query}”.`}</p>
        ) : (
          <div class="history-empty">
            <p class="history-empty-title">No dictations yet.</p>
            <p class="history-empty-text">
              {"Hold "}
              <KeyCap label={keyLabel} />
              {" anywhere and speak — your history shows up here."}
            </p>
          </div>
        )
      ) : (
        groups.map((g) => (
          <div class="day-group">
            <h3 class="day-label">{g.label}</h3>
            {g.entries.map((e) => (
              <Row home={home} entry={e} copied={s.copied.has(e.id)} busy={s.busy.has(e.id)} />
            ))}
          </div>
        ))
      )}
    </section>
  );
}

function Row({ home, entry, copied, busy }: { home: HomeController; entry: HistoryEntry; copied: boolean; busy: boolean }) {
  const t = entryText(entry);
  const app = typeof entry.app === "string" ? entry.app : "";
  const profile = typeof entry.profile === "string" ? entry.profile : "";
  return (
    <div class={busy ? "entry busy" : "entry"} data-id={entry.id} aria-busy={busy}>
      <span class="entry-time">{clockLabel(entry.ts)}</span>
      <div class="entry-body">
        <p class={t === "" ? "entry-text silent" : "entry-text"}>{t === "" ? "Recording was silent." : t}</p>
        <div class="entry-tags">
          {app !== "" && (
            <span class="tag app" title="Where it was dictated">
              {app}
            </span>
          )}
          {profile !== "" && (
            <span class="tag profile" title="Style applied">
              {categoryName(profile)}
            </span>
          )}
        </div>
      </div>
      <div class="entry-actions">
        <button type="button" data-action="flag" onClick={() => home.flag(t)}>
          Flag
        </button>
        <button type="button" data-action="copy" onClick={() => void home.copy(entry.id, t)}>
          {copied ? "✓" : "Copy"}
        </button>
        <button type="button" data-action="retranscribe" onClick={() => void home.retranscribe(entry.id)}>
          Re-transcribe
        </button>
        <button type="button" data-action="delete" onClick={() => home.remove(entry.id)}>
          Delete
        </button>
      </div>
    </div>
  );
}
