// The CorvoNote section: the library of recorded meetings and the note that
// records or reads one back. Every outside text (titles, transcripts,
// summaries, names, error texts) is rendered as text, never as markup.

import "./notetaker.css";

import { memo } from "preact/compat";
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { on } from "../../../bridge/events";
import { systemClock } from "../../../clock";
import { dismissHeroPref, heroDismissedPref } from "../../../prefs";
import { useStore } from "../../../store";
import type { SectionProps } from "../sections";
import {
  cardDate,
  clockText,
  colorOf,
  copyText,
  durationText,
  groupByDay,
  groupLines,
  hintText,
  improvedOffered,
  mentions,
  nearBottom,
  rowColor,
  shortDate,
  summaryEmptyText,
  timeOfDay,
  type IndexEntry,
  type Line,
  type SpeakerRow,
} from "./logic";
import { NotetakerController, type NoteState } from "./model";
import { SpeakerDialog } from "./speaker-dialog";
import { KEY_VARIABLE, T } from "./texts";

export default function CorvoNoteView(_props: SectionProps) {
  const c = useMemo(
    () =>
      new NotetakerController({
        clock: systemClock,
        call,
        on,
        wallNow: () => Date.now(),
        confirm: (m) => window.confirm(m),
      }),
    [],
  );
  useLayoutEffect(() => {
    c.start();
    return () => c.stop();
  }, []);
  const s = useStore(c.store);
  return (
    <div class="notetaker" data-part="notetaker" data-face={s.face}>
      {s.face === "library" ? <Library c={c} /> : <Note c={c} />}
    </div>
  );
}

// ---- library

function Library({ c }: { c: NotetakerController }) {
  const { library: lib } = useStore(c.store);
  const [hero, setHero] = useState(() => !heroDismissedPref("notetaker"));
  const now = Date.now();
  const selected = lib.entries.find((e) => e.id === lib.selected) ?? null;
  return (
    <div class="nt-library">
      <div class="nt-main">
        <header class="nt-head">
          <h1>{T.library.title}</h1>
          <button type="button" class="nt-new" data-action="new-note" onClick={() => c.newNote()}>
            <span aria-hidden="true">+</span> {T.library.newNote}
          </button>
          <button type="button" class="nt-settings" title={T.library.settingsTip} aria-label={T.library.settingsTip} disabled>
            ⚙
          </button>
        </header>
        {hero && (
          <section class="nt-hero" data-part="nt-hero">
            <div class="nt-hero-art" aria-hidden="true">
              <span />
              <span />
              <span />
            </div>
            <div class="nt-hero-text">
              <h2>
                {T.library.heroTitle}
                <em>{T.library.heroTitleEm}</em>
              </h2>
              <p>
                {T.library.heroBodyA}
                <b>{T.library.heroBodyBold}</b>
                {T.library.heroBodyB}
              </p>
              <button type="button" class="nt-primary" onClick={() => c.newNote()}>
                {T.library.heroStart}
              </button>
            </div>
            <button
              type="button"
              class="nt-hero-dismiss"
              title={T.library.dismiss}
              aria-label={T.library.dismiss}
              onClick={() => {
                dismissHeroPref("notetaker");
                setHero(false);
              }}
            >
              ✕
            </button>
          </section>
        )}
        <div class="nt-ask-row">
          <input class="nt-ask" readOnly placeholder={T.library.askPlaceholder} title={T.library.askTip} />
          <button type="button" disabled>
            {T.library.pastChats} <span aria-hidden="true">›</span>
          </button>
        </div>
        <section class="nt-day">
          <div class="nt-day-head">
            <span>{T.library.yourDay}</span>
            <button type="button" title={T.library.refresh} aria-label={T.library.refresh} onClick={() => void c.loadIndex()}>
              ↻
            </button>
          </div>
          <p class="nt-muted">{T.library.noMeetings}</p>
          <button type="button" disabled title={T.library.calendarTip}>
            {T.library.connectCalendar}
          </button>
        </section>
        <div class="nt-tabs" role="tablist">
          {(["mine", "shared"] as const).map((t) => (
            <button
              type="button"
              role="tab"
              class={lib.tab === t ? "nt-tab active" : "nt-tab"}
              aria-selected={lib.tab === t}
              onClick={() => c.setLibraryTab(t)}
            >
              {t === "mine" ? T.library.tabMine : T.library.tabShared}
            </button>
          ))}
        </div>
        {lib.tab === "shared" ? (
          <p class="nt-muted nt-shared-empty">{T.library.sharedEmpty}</p>
        ) : lib.entries.length === 0 ? (
          <div class="nt-empty" data-part="nt-empty">
            <p class="nt-empty-title">{T.library.emptyTitle}</p>
            <p class="nt-muted">{T.library.emptyBody}</p>
            <button type="button" class="nt-new" onClick={() => c.newNote()}>
              <span aria-hidden="true">+</span> {T.library.newNote}
            </button>
          </div>
        ) : (
          <NoteList c={c} entries={lib.entries} search={lib.search} selected={lib.selected} now={now} />
        )}
      </div>
      {lib.tab === "mine" && selected && <SideCard c={c} e={selected} now={now} />}
    </div>
  );
}

function NoteList({ c, entries, search, selected, now }: { c: NotetakerController; entries: IndexEntry[]; search: string; selected: string | null; now: number }) {
  const [searching, setSearching] = useState(false);
  const groups = groupByDay(entries, search, now);
  const field = (
    <input
      class="nt-search"
      placeholder={T.library.searchPlaceholder}
      value={search}
      ref={(el) => el?.focus()}
      onInput={(e) => c.setSearch((e.currentTarget as HTMLInputElement).value)}
      onBlur={() => search === "" && setSearching(false)}
    />
  );
  const searchButton = (
    <button type="button" class="nt-search-button" title={T.library.search} aria-label={T.library.search} onClick={() => setSearching(true)}>
      ⌕
    </button>
  );
  if (groups.length === 0)
    return (
      <div class="nt-list">
        {(searching || search !== "") && field}
        <p class="nt-muted nt-no-match">{T.library.noMatch(search)}</p>
      </div>
    );
  return (
    <div class="nt-list">
      {groups.map((g, i) => (
        <div class="nt-group">
          <div class="nt-group-head">
            <span class="nt-day-label">{g.label}</span>
            {i === 0 && (searching || search !== "" ? field : searchButton)}
            {i !== 0 && searchButton}
          </div>
          {g.entries.map((e) => (
            <div
              class={e.id === selected ? "nt-row selected" : "nt-row"}
              data-id={e.id}
              role="button"
              tabIndex={0}
              onClick={() => c.select(e.id)}
              onDblClick={() => void c.open(e.id)}
            >
              <span class="nt-row-title">{e.title || T.library.untitled}</span>
              <span class="nt-row-time">{timeOfDay(e.startedAt * 1000)}</span>
              {e.pending && (
                <span class="nt-row-pending" title={T.library.onDeviceTip}>
                  {T.library.onDevice}
                </span>
              )}
              <button
                type="button"
                class="nt-row-delete"
                title={T.library.delete}
                aria-label={T.library.delete}
                onClick={(ev) => {
                  ev.stopPropagation();
                  void c.deleteEntry(e.id);
                }}
              >
                ✕
              </button>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

function SideCard({ c, e, now }: { c: NotetakerController; e: IndexEntry; now: number }) {
  return (
    <aside class="nt-card" data-part="nt-card">
      <h3>{e.title || T.library.untitled}</h3>
      <p class="nt-muted nt-card-date">{cardDate(e.startedAt * 1000, now)}</p>
      <button type="button" class="nt-primary" onClick={() => void c.open(e.id)}>
        {T.library.openNote}
      </button>
      {e.overview ? (
        <p class="nt-card-overview">
          <b>{T.library.overview}</b> {e.overview}
        </p>
      ) : (
        <p class="nt-muted nt-card-overview">{T.library.noSummary}</p>
      )}
    </aside>
  );
}

// ---- note

function Note({ c }: { c: NotetakerController }) {
  const { note: n } = useStore(c.store);
  const [asking, setAsking] = useState(false);
  const [dialog, setDialog] = useState(false);
  const openDialog = useCallback(() => setDialog(true), []);
  return (
    <div class="nt-note" data-part="nt-note">
      <div class="nt-frame-top">
        <button type="button" class="nt-back" title={T.note.back} aria-label={T.note.back} onClick={() => c.back()}>
          ‹
        </button>
        <span class="nt-spacer" />
        <button type="button" title={T.note.more} aria-label={T.note.more}>
          ···
        </button>
        <button type="button" disabled title={T.note.calendarTip}>
          📅 {T.note.connectCalendar}
        </button>
        {n.docked && (
          <button type="button" class="nt-undock" title={T.note.expand} aria-label={T.note.expand} onClick={() => c.undock()}>
            ⤢
          </button>
        )}
        <button type="button" disabled title={T.note.sharingTip}>
          {T.note.share}
        </button>
        <button type="button" disabled title={T.note.sharingTip} aria-label={T.note.sharingTip}>
          🔗
        </button>
      </div>
      <input
        class="nt-title"
        placeholder={T.note.titlePlaceholder}
        aria-label={T.note.titleLabel}
        value={n.title}
        onInput={(e) => c.setTitle((e.currentTarget as HTMLInputElement).value)}
      />
      <div class="nt-chips">
        <span class="nt-chip">{shortDate(Date.now())}</span>
        <span class="nt-chip">{T.note.me}</span>
        <button type="button" class="nt-chip" disabled title={T.note.foldersTip} aria-label={T.note.foldersTip}>
          📁
        </button>
      </div>
      <div class="nt-tabs" role="tablist">
        <NoteTab c={c} n={n} tab="thoughts" label={T.note.tabThoughts} />
        <NoteTab c={c} n={n} tab="transcript" label={T.note.tabTranscript} bars={n.recording} />
        <NoteTab c={c} n={n} tab="summary" label={T.note.tabSummary} plus />
      </div>
      {n.error ? (
        <p class="nt-error" role="alert">
          {n.error}
        </p>
      ) : (
        n.partial && <p class="nt-partial">{n.partial}</p>
      )}
      <div class="nt-body">
        {n.tab === "thoughts" && (
          <textarea
            class="nt-thoughts"
            placeholder={T.note.thoughtsPlaceholder}
            value={n.thoughts}
            onInput={(e) => c.setThoughts((e.currentTarget as HTMLTextAreaElement).value)}
          />
        )}
        {n.tab === "transcript" && <Transcript c={c} n={n} openDialog={openDialog} />}
        {n.tab === "summary" && <SummaryTab n={n} />}
      </div>
      <div class="nt-foot">
        <p class="nt-consent">
          {T.note.consent} <span class="nt-link">{T.note.learnMore}</span>
        </p>
        <div class="nt-controls">
          <input class="nt-ask" readOnly placeholder={T.note.ask} title={T.note.askTip} onFocus={() => setAsking(true)} />
          {n.recording ? (
            <>
              <button
                type="button"
                data-action="pause"
                title={n.paused ? T.note.resumeTip : T.note.pauseTip}
                onClick={() => void c.togglePause()}
              >
                {n.paused ? T.note.resume : T.note.pause}
              </button>
              {!asking && (
                <button type="button" class="nt-stop" data-action="stop" title={T.note.stopTip} onClick={() => void c.stopRecording()}>
                  {T.note.stop}
                </button>
              )}
            </>
          ) : (
            <button type="button" class="nt-primary" data-action="record" title={T.note.recordTip} onClick={() => void c.record()}>
              {T.note.record}
            </button>
          )}
        </div>
        {asking && (
          <div class="nt-ask-card" data-part="nt-ask-card">
            <span>{T.note.askCard}</span>
            <button type="button" disabled>
              {T.note.askNew}
            </button>
            <button type="button" aria-label="—" onClick={() => setAsking(false)}>
              —
            </button>
          </div>
        )}
      </div>
      {dialog && <SpeakerDialog c={c} onClose={() => setDialog(false)} />}
    </div>
  );
}

function NoteTab({ c, n, tab, label, bars, plus }: { c: NotetakerController; n: NoteState; tab: NoteState["tab"]; label: string; bars?: boolean; plus?: boolean }) {
  return (
    <button type="button" role="tab" data-tab={tab} class={n.tab === tab ? "nt-tab active" : "nt-tab"} aria-selected={n.tab === tab} onClick={() => c.setTab(tab)}>
      {label}
      {bars && (
        <span class="nt-bars" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
      )}
      {plus && <span aria-hidden="true"> +</span>}
    </button>
  );
}

function Gates({ c, n }: { c: NotetakerController; n: NoteState }) {
  const r = n.readiness;
  if (!r) return null;
  const gates = [];
  if (!n.recording && r.microphone !== "granted") {
    gates.push(
      r.microphone === "denied" ? (
        <div class="nt-gate" data-gate="mic-denied">
          <b>{T.gates.deniedTitle}</b>
          <p>{T.gates.deniedBody}</p>
          <button type="button" onClick={() => c.openMicrophoneSettings()}>
            {T.gates.openSettings}
          </button>
        </div>
      ) : (
        <div class="nt-gate" data-gate="mic">
          <b>{T.gates.micTitle}</b>
          <p>{T.gates.micBody}</p>
          <button type="button" disabled={n.askingMic} onClick={() => void c.requestMicrophone()}>
            {n.askingMic ? T.note.waiting : T.gates.micAllow}
          </button>
        </div>
      ),
    );
  }
  if (!r.key)
    gates.push(
      <div class="nt-gate" data-gate="key">
        <b>{T.gates.keyTitle}</b>
        <p>{T.gates.keyBody(KEY_VARIABLE)}</p>
      </div>,
    );
  if (!n.recording && r.microphone === "granted" && !r.systemAudioSupported)
    gates.push(
      <div class="nt-gate" data-gate="mic-only">
        <b>{T.gates.micOnlyTitle}</b>
        <p>{T.gates.micOnlyBody}</p>
      </div>,
    );
  if (!n.recording && r.systemAudioSupported && !r.systemAudio)
    gates.push(
      <div class="nt-gate" data-gate="system-audio">
        <b>{T.gates.sysTitle}</b>
        <p>
          {T.gates.sysBodyA}
          <b>{T.gates.sysBodyBold}</b>
          {T.gates.sysBodyB}
        </p>
        <button type="button" disabled={n.askingSystemAudio} onClick={() => void c.requestSystemAudio()}>
          {n.askingSystemAudio ? T.gates.sysAsking : T.gates.sysAllow}
        </button>
      </div>,
    );
  if (n.sysMessage)
    gates.push(
      <div class="nt-gate" data-gate="silent">
        <b>{T.gates.silentTitle}</b>
        <p>{n.sysMessage}</p>
        <button type="button" onClick={() => c.dismissSysMessage()}>
          {T.gates.dismiss}
        </button>
      </div>,
    );
  return <div class="nt-gates">{gates}</div>;
}

function shownLines(n: NoteState): { lines: Line[]; offered: boolean } {
  const offered = improvedOffered(n.improved, n.lines);
  return { lines: offered && n.showImproved ? n.improved : n.lines, offered };
}

function Transcript({ c, n, openDialog }: { c: NotetakerController; n: NoteState; openDialog: () => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const { lines, offered } = shownLines(n);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  });
  const hint = n.hintShown && n.improved.length === 0 ? hintText(n.recording, n.stage, n.detail) : null;
  const interactive = !n.recording && n.speakers.length > 0;
  const tails = (["You", "Them"] as const).filter((ch) => n.tails[ch] !== "");
  const clock = n.recording ? n.elapsedMs : (n.meeting?.durationMs ?? 0);
  const copy = () => {
    navigator.clipboard?.writeText(copyText(lines, n.speakers)).catch(() => {});
  };
  return (
    <div class="nt-transcript" data-part="nt-transcript">
      <div class="nt-transcript-head">
        <span class="nt-clock">{clockText(clock)}</span>
        {n.language && (
          <span class="nt-lang" title={T.transcript.languageTip}>
            {n.language.toUpperCase()}
          </span>
        )}
        <span class="nt-spacer" />
        <button type="button" disabled title={T.transcript.search} aria-label={T.transcript.search}>
          ⌕
        </button>
        <button type="button" data-action="copy" onClick={copy}>
          {T.transcript.copy}
        </button>
      </div>
      <Gates c={c} n={n} />
      {hint && (
        <div class="nt-hint" data-part="nt-hint">
          <span>{hint}</span>
          <button type="button" aria-label={T.transcript.dismiss} onClick={() => c.dismissHint()}>
            ✕
          </button>
        </div>
      )}
      {offered && (
        <div class="nt-improved" data-part="nt-improved">
          <span>{n.showImproved ? T.transcript.improvedShown : T.transcript.improvedReady}</span>
          <button type="button" onClick={() => c.setShowImproved(!n.showImproved)}>
            {n.showImproved ? T.transcript.showOriginal : T.transcript.showImproved}
          </button>
        </div>
      )}
      {!n.recording && n.speakers.length > 0 && (
        <div class="nt-speaker-bar" data-part="nt-speaker-bar">
          {n.speakers.slice(0, 5).map((r) => (
            <i class="nt-swatch" style={{ background: rowColor(r) }} />
          ))}
          <button type="button" title={T.transcript.assignTip} onClick={openDialog}>
            {n.speakers.length}
            {n.speakers.length === 1 ? T.transcript.speaker : T.transcript.speakers}
          </button>
          <span>·</span>
          <span>{durationText(n.meeting?.durationMs ?? 0)}</span>
        </div>
      )}
      <div
        class="nt-lines"
        ref={scroller}
        onScroll={(e) => {
          const el = e.currentTarget as HTMLDivElement;
          follow.current = nearBottom(el.scrollTop, el.clientHeight, el.scrollHeight);
        }}
      >
        {lines.length === 0 && tails.length === 0 && <p class="nt-muted nt-empty-transcript">{T.transcript.empty}</p>}
        <Groups lines={lines} speakers={n.speakers} interactive={interactive} openDialog={openDialog} />
        {tails.map((ch) => (
          <div class="nt-line-group nt-tail" data-channel={ch}>
            <span class="nt-speaker" style={{ color: colorOf(ch === "You" ? 1 : 2) }}>
              {ch}
            </span>
            <p class="nt-line">
              {n.tails[ch]}
              <span class="nt-caret" aria-hidden="true" />
            </p>
          </div>
        ))}
      </div>
    </div>
  );
}

// The lines change far less often than the live tails: a tail event must not
// render a long transcript again.
const Groups = memo(function Groups({ lines, speakers, interactive, openDialog }: { lines: Line[]; speakers: SpeakerRow[]; interactive: boolean; openDialog: () => void }) {
  return (
    <div class="nt-group-list">
      {groupLines(lines, speakers).map((g) => (
        <div class="nt-line-group">
          {interactive ? (
            <button type="button" class="nt-speaker" title={T.transcript.assignTip} style={{ color: g.heading.color }} onClick={openDialog}>
              {g.heading.label}
              {!g.heading.row?.personId && <span class="nt-label-speaker">{T.transcript.labelSpeaker}</span>}
            </button>
          ) : (
            <span class="nt-speaker" style={{ color: g.heading.color }}>
              {g.heading.label}
            </span>
          )}
          {g.lines.map((l) => (
            <p class="nt-line">{l.text}</p>
          ))}
        </div>
      ))}
    </div>
  );
});

function Mentioned({ s, rows }: { s: string; rows: SpeakerRow[] }) {
  return (
    <>
      {mentions(s).map((p) => {
        if ("text" in p) return p.text;
        const row = rows.find((r) => r.slot === p.slot);
        const color = row ? rowColor(row) : colorOf(p.slot);
        return (
          <span class="nt-mention" style={{ color, background: `color-mix(in srgb, ${color} 14%, transparent)` }}>
            {row ? row.label : T.summary.speaker(p.slot)}
          </span>
        );
      })}
    </>
  );
}

function SummaryTab({ n }: { n: NoteState }) {
  const s = n.summary;
  if (!s) return <p class="nt-muted nt-summary-empty">{summaryEmptyText(n.recording, n.stage)}</p>;
  const rows = n.speakers;
  const section = (title: string, items: string[]) =>
    items.length > 0 && (
      <section>
        <h4>{title}</h4>
        <ul>
          {items.map((t) => (
            <li>
              <Mentioned s={t} rows={rows} />
            </li>
          ))}
        </ul>
      </section>
    );
  return (
    <div class="nt-summary" data-part="nt-summary">
      <p class="nt-read">{T.summary.readTime}</p>
      <p class="nt-overview">
        <Mentioned s={s.overview} rows={rows} />
      </p>
      {section(T.summary.keyPoints, s.keyPoints)}
      {section(T.summary.decisions, s.decisions)}
      {s.actionItems.length > 0 && (
        <section>
          <h4>{T.summary.actionItems}</h4>
          <ul>
            {s.actionItems.map((a) => (
              <li>
                <Mentioned s={a.task} rows={rows} />
                {a.owner && (
                  <>
                    {" "}
                    <em>
                      <Mentioned s={a.owner} rows={rows} />
                    </em>
                  </>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
      {section(T.summary.participants, s.participants)}
    </div>
  );
}
