// The dictation pill: a small capsule docked at an edge of the screen that
// shows what the current take is doing, with the changes panel, the offers
// and the quick-action panels stacked above it. Its window is transparent and
// lets clicks through everywhere but over the parts marked as hit areas,
// which the view measures and reports to the program.

import { Fragment, type ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { emit, invoke, listen } from "../ipc";
import { playStartChime, playStopChime } from "../chimes";
import { hotkeyShortLabel } from "../hotkeys";
import { systemClock, type Clock, type TimerHandle } from "../clock";
import { startWindowDrag } from "../drag";
import { joinRuns } from "../pill/diff";
import {
  PillController,
  changesOf,
  isBusy,
  isHoverMode,
  isListening,
  type LearningItem,
  type PillDeps,
  type PillState,
} from "../pill/model";
import {
  LANGUAGE_OFFER_SUBTITLE,
  MIC_OFFER_TITLE,
  NO_LANGUAGES_TEXT,
  busyLabel,
  changesHead,
  languageOfferTitle,
  laneLabel,
  laneTooltip,
  micOfferSubtitle,
  noSpeechText,
} from "../pill/texts";

/** Boxes follow the pill's transitions for this long after a change. */
const FOLLOW_MS = 500;

function pageDeps(): PillDeps {
  return {
    clock: systemClock,
    invoke: (cmd, args) => invoke(cmd, args),
    emit: (event, payload) => emit(event, payload),
    listen: (event, handler, signal) => listen(event, handler, signal),
    chimes: { playStart: playStartChime, playStop: playStopChime },
    copyText: async (text) => {
      await navigator.clipboard.writeText(text);
    },
  };
}

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What changes the boxes of the hit areas. */
function hitKey(s: PillState): string {
  return JSON.stringify([
    s.state,
    s.detail,
    s.expanded,
    s.hovered,
    s.suggestion,
    s.mic,
    s.learning && [s.learning.id, s.learning.phase],
    changesOf(s),
    s.degraded,
    s.feedback,
    s.openPanel,
    s.panelLanguages,
    s.acting,
    s.notesActive,
    s.edge,
    s.dictationKey,
  ]);
}

/**
 * Measures the hit areas after every render that may have moved them, on every
 * frame for a while after it, and on every resize of the window; sends the list
 * when it differs from the last one sent.
 */
function useHitAreas(dock: { current: HTMLElement | null }, key: string, clock: Clock, deps: PillDeps) {
  const lastSent = useRef<string | null>(null);
  const follow = useRef<{ frame: TimerHandle | null; until: number }>({ frame: null, until: 0 });

  const measure = useMemo(
    () => () => {
      const root = dock.current;
      if (!root) return;
      const rects: Rect[] = [];
      for (const el of root.querySelectorAll("[data-hit]")) {
        const b = el.getBoundingClientRect();
        if (b.width > 0 && b.height > 0) rects.push({ x: b.x, y: b.y, w: b.width, h: b.height });
      }
      const json = JSON.stringify(rects);
      if (json === lastSent.current) return;
      lastSent.current = json;
      deps.invoke("set_pill_hit_areas", { rects }).catch(() => {});
    },
    [],
  );

  useLayoutEffect(() => {
    measure();
    const f = follow.current;
    f.until = clock.now() + FOLLOW_MS;
    if (f.frame !== null) return;
    const tick = () => {
      f.frame = null;
      measure();
      if (clock.now() < f.until) f.frame = clock.requestFrame(tick);
    };
    f.frame = clock.requestFrame(tick);
  }, [key]);

  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => {
      window.removeEventListener("resize", measure);
      const f = follow.current;
      if (f.frame !== null) clock.cancelFrame(f.frame);
      f.frame = null;
    };
  }, []);
}

export function PillView() {
  const deps = useMemo(pageDeps, []);
  const c = useMemo(() => new PillController(deps), []);
  const [s, setS] = useState(c.state);
  const dock = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const off = c.subscribe(setS);
    c.start();
    return () => {
      off();
      c.stop();
    };
  }, []);

  useHitAreas(dock, hitKey(s), deps.clock, deps);

  const hover = isHoverMode(s);
  return (
    <div ref={dock} class={`view-pill pill-dock edge-${s.edge}`} data-view="pill">
      <div class="pill-column">
        {s.expanded && <ChangesPanel s={s} c={c} />}
        {s.suggestion && <LanguageOffer s={s} c={c} />}
        {s.mic && <MicOfferView s={s} c={c} />}
        {s.openPanel === "language" && <LanguagePanel s={s} c={c} />}
        {s.openPanel === "meetings" && <MeetingsPanel c={c} />}
        {hover && <Hint s={s} />}
        <Pill s={s} c={c} clock={deps.clock} hover={hover} />
      </div>
    </div>
  );
}

type Parts = { s: PillState; c: PillController };

// ---- the pill

function Pill({ s, c, clock, hover }: Parts & { clock: Clock; hover: boolean }) {
  const idle = s.state === "idle";
  const resting = !s.learning && idle && !s.notesActive && !hover;
  const actions = !s.learning && idle && !s.notesActive && hover;
  const cls = [
    "pill",
    resting && "is-resting",
    actions && "has-actions",
    isListening(s) && "is-listening",
    isBusy(s) && "is-busy",
    hover && "is-hover",
    s.learning && "is-learning",
    s.notesActive && "is-notes",
    s.acting && "is-acting",
    `state-${s.state}`,
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <div class={cls} data-hit data-drag-region onMouseDown={(e) => startWindowDrag(e)}>
      {s.learning ? <Learning item={s.learning} c={c} clock={clock} /> : <PillContent s={s} c={c} hover={hover} />}
    </div>
  );
}

function PillContent({ s, c, hover }: Parts & { hover: boolean }) {
  if (s.state === "idle") {
    if (s.notesActive) {
      return (
        <>
          <Wave />
          <button
            class="pill-stop"
            title="Stop the meeting recording"
            aria-label="Stop the meeting recording"
            disabled={s.stoppingNotes}
            onClick={() => c.stopNotes()}
          >
            <StopIcon />
          </button>
        </>
      );
    }
    if (hover) return <QuickActions s={s} c={c} />;
    return <span class="pill-rest" aria-hidden="true" />;
  }

  const listening = isListening(s);
  const lane = s.classification && s.classification.intent !== "write" && !listening ? s.classification : null;
  const laneText = lane ? laneLabel(lane.intent) : undefined;
  return (
    <>
      {listening && s.acting && (
        <span class="pill-badge pill-badge-action" title="This will act on a connected tool">
          Action
        </span>
      )}
      {listening && <Wave />}
      {listening && hover && (
        <button class="pill-stop" title="Stop dictation" aria-label="Stop dictation" onClick={() => c.toggleDictation()}>
          <StopIcon />
        </button>
      )}
      {isBusy(s) && (
        <>
          <span class="pill-spinner" aria-hidden="true" />
          <span class="pill-label">{busyLabel(s.state, s.detail)}</span>
        </>
      )}
      {s.state === "applied" && (
        <>
          <span class="pill-mark pill-mark-done">✓</span>
          <span class="pill-label">{"Done" + (s.degraded ? " · offline cleanup" : "")}</span>
          {changesOf(s) > 0 && !s.expanded && (
            <button class="pill-see" onClick={() => c.openChanges()}>
              See changes
            </button>
          )}
        </>
      )}
      {s.state === "nospeech" && <span class="pill-label pill-message">{noSpeechText(s.detail)}</span>}
      {s.state === "error" && (
        <>
          <span class="pill-mark pill-mark-error">!</span>
          {s.detail !== "" && <span class="pill-label pill-message">{s.detail}</span>}
        </>
      )}
      {lane && laneText !== undefined && (
        <span class={`pill-badge pill-lane lane-${lane.intent}`} title={laneTooltip(lane)}>
          {laneText}
        </span>
      )}
    </>
  );
}

function Wave() {
  return (
    <span class="pill-wave" aria-hidden="true">
      {Array.from({ length: 13 }, (_, i) => (
        <i key={i} style={{ animationDelay: `${(i % 7) * -0.11}s` }} />
      ))}
    </span>
  );
}

function QuickActions({ s, c }: Parts) {
  return (
    <div class="pill-actions">
      <QuickAction label="Dictate" shortcut={hotkeyShortLabel(s.dictationKey)} onPress={() => c.toggleDictation()}>
        <MicIcon />
      </QuickAction>
      <QuickAction
        label="New note"
        shortcut="Opt+M"
        onPress={() => c.openMain("notetaker")}
        options={{ label: "New note options", open: s.openPanel === "meetings", toggle: () => c.togglePanel("meetings") }}
      >
        <NoteIcon />
      </QuickAction>
      <QuickAction
        label="Change language"
        onPress={() => c.openMain("languages")}
        options={{
          label: "Change language options",
          open: s.openPanel === "language",
          toggle: () => c.togglePanel("language"),
        }}
      >
        <GlobeIcon />
      </QuickAction>
      <QuickAction label="Notes" onPress={() => c.openMain("notes")}>
        <ListIcon />
      </QuickAction>
    </div>
  );
}

function QuickAction(props: {
  label: string;
  shortcut?: string;
  onPress: () => void;
  options?: { label: string; open: boolean; toggle: () => void };
  children: ComponentChildren;
}) {
  const { label, shortcut, options } = props;
  return (
    <span class="pill-action">
      <button class="pill-action-main" aria-label={label} onClick={props.onPress}>
        {props.children}
      </button>
      {options && (
        <button
          class={"pill-action-options" + (options.open ? " is-open" : "")}
          aria-label={options.label}
          aria-expanded={options.open}
          onClick={options.toggle}
        >
          <ChevronIcon />
        </button>
      )}
      <span class="pill-tip" role="tooltip">
        {label}
        {shortcut !== undefined && <kbd>{shortcut}</kbd>}
      </span>
    </span>
  );
}

function Learning({ item, c, clock }: { item: LearningItem; c: PillController; clock: Clock }) {
  const learned = item.phase === "learned";
  return (
    <>
      <span class={"pill-mark " + (learned ? "pill-mark-done" : "pill-mark-book")}>
        {learned ? "✓" : <BookIcon />}
      </span>
      {learned ? (
        <span class="learn-word">{item.to}</span>
      ) : (
        <span class="learn-words">
          <del class="tok-deleted">{item.from}</del> <ins class="tok-added">{item.to}</ins>
        </span>
      )}
      <span class="learn-label">{learned ? "added" : "to dictionary"}</span>
      {!learned && (
        <>
          <button class="pill-undo" title="Keep it out of the dictionary" onClick={() => c.undoLearn()}>
            Undo
          </button>
          <Countdown since={item.since} length={item.window_ms} clock={clock} />
        </>
      )}
    </>
  );
}

/** A bar that empties over `length` ms from `since`. */
function Countdown({ since, length, clock }: { since: number; length: number; clock: Clock }) {
  const bar = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    let frame: TimerHandle | null = null;
    const paint = () => {
      frame = null;
      const left = length > 0 ? Math.max(0, 1 - (clock.now() - since) / length) : 0;
      bar.current?.style.setProperty("--left", String(left));
      if (left > 0) frame = clock.requestFrame(paint);
    };
    paint();
    return () => {
      if (frame !== null) clock.cancelFrame(frame);
    };
  }, [since, length]);
  return (
    <span class="pill-countdown" aria-hidden="true">
      <span ref={bar} class="pill-countdown-bar" />
    </span>
  );
}

function Hint({ s }: { s: PillState }) {
  return (
    <div class="pill-hint" data-hit>
      {isListening(s) ? (
        "Listening…"
      ) : (
        <>
          Dictate <kbd>{hotkeyShortLabel(s.dictationKey)}</kbd>
        </>
      )}
    </div>
  );
}

// ---- panels above the pill; their clicks stay theirs

const keep = (e: Event) => e.stopPropagation();

function Card(props: { class: string; label?: string; children: ComponentChildren }) {
  return (
    <section class={"pill-card " + props.class} aria-label={props.label} data-hit onMouseDown={keep} onClick={keep}>
      {props.children}
    </section>
  );
}

function ChangesPanel({ s, c }: Parts) {
  const count = changesOf(s);
  const runs = joinRuns(s.changes);
  return (
    <Card class="pill-changes">
      <header class="changes-head">
        <span class="changes-count">{changesHead(count)}</span>
        <span class="changes-undo">
          <kbd>⌘</kbd>
          <kbd>Z</kbd>
          {" to Undo"}
        </span>
        <button class="changes-close" title="Close" aria-label="Close" onClick={() => c.closeChanges()}>
          ✕
        </button>
      </header>
      <p class="changes-text">
        {runs.map((t, i) => {
          const sep = i > 0 ? " " : "";
          if (t.kind === "same") return <span key={i}>{sep + t.text}</span>;
          return (
            <Fragment key={i}>
              {sep}
              {t.kind === "deleted" ? <del class="tok-deleted">{t.text}</del> : <ins class="tok-added">{t.text}</ins>}
            </Fragment>
          );
        })}
      </p>
      <footer class="changes-actions">
        <button onClick={() => c.copyPolished()}>Copy</button>
        <button
          class={s.feedback === "up" ? "is-chosen" : ""}
          aria-pressed={s.feedback === "up"}
          onClick={() => c.giveFeedback("up")}
        >
          Good
        </button>
        <button
          class={s.feedback === "down" ? "is-chosen" : ""}
          aria-pressed={s.feedback === "down"}
          onClick={() => c.giveFeedback("down")}
        >
          Bad
        </button>
        <button onClick={() => c.regenerate()}>Regenerate</button>
      </footer>
    </Card>
  );
}

function LanguageOffer({ s, c }: Parts) {
  const offer = s.suggestion!;
  return (
    <Card class="pill-offer pill-offer-language">
      <div class="offer-title">{languageOfferTitle(offer.detected_name)}</div>
      <div class="offer-sub">{LANGUAGE_OFFER_SUBTITLE}</div>
      <div class="offer-actions">
        <button class="is-primary" onClick={() => c.addSuggestedLanguage()}>
          {"Add " + offer.detected_name}
        </button>
        <button onClick={() => c.dismissSuggestedLanguage()}>Not now</button>
      </div>
    </Card>
  );
}

function MicOfferView({ s, c }: Parts) {
  const offer = s.mic!;
  // Option values are indexes: device names are outside text and may be anything.
  const choices = [
    { label: "System default", name: "" },
    ...offer.devices.map((d) => ({ label: d.name + (d.is_default ? " (system default)" : ""), name: d.name })),
  ];
  return (
    <Card class="pill-offer pill-offer-mic">
      <div class="offer-title">{MIC_OFFER_TITLE}</div>
      <div class="offer-sub">{micOfferSubtitle(offer.name, offer.current)}</div>
      <div class="offer-actions">
        <button class="is-primary" onClick={() => c.useNewMic()}>
          {"Use " + offer.name}
        </button>
        <button onClick={() => c.keepCurrentMic()}>Keep current</button>
      </div>
      <select
        class="offer-select"
        value="head"
        onChange={(e) => {
          const choice = choices[Number((e.currentTarget as HTMLSelectElement).value)];
          if (choice) c.chooseMic(choice.name);
        }}
      >
        <option value="head" disabled>
          Or choose another microphone…
        </option>
        {choices.map((ch, i) => (
          <option key={i} value={String(i)}>
            {ch.label}
          </option>
        ))}
      </select>
    </Card>
  );
}

function LanguagePanel({ s, c }: Parts) {
  const list = s.panelLanguages;
  return (
    <Card class="pill-panel pill-panel-language">
      {list !== null &&
        (list.length === 0 ? (
          <p class="panel-empty">{NO_LANGUAGES_TEXT}</p>
        ) : (
          <ul class="panel-languages">
            {list.map((l) => (
              <li key={l.code}>
                <button class="panel-language" onClick={() => c.removeLanguage(l.code)}>
                  {l.name !== l.code && <span class="lang-code">{l.code}</span>}
                  <span class="lang-name">{l.name}</span>
                  <span class="lang-remove" aria-hidden="true">
                    ✕
                  </span>
                </button>
              </li>
            ))}
          </ul>
        ))}
      <div class="panel-actions">
        <button onClick={() => c.openMainFromPanel("languages")}>
          <CheckIcon />
          {" Enable all"}
        </button>
        <button onClick={() => c.openMainFromPanel("languages")}>
          <PlusIcon />
          {" Add more"}
        </button>
      </div>
    </Card>
  );
}

function MeetingsPanel({ c }: { c: PillController }) {
  return (
    <Card class="pill-panel pill-panel-meetings">
      <p class="panel-empty">No upcoming meetings</p>
      <div class="panel-actions">
        <button onClick={() => c.openMainFromPanel("connectors")}>Connect calendar</button>
      </div>
    </Card>
  );
}

// ---- icons

function Icon(props: { children: ComponentChildren }) {
  return (
    <svg class="icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      {props.children}
    </svg>
  );
}

const line = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": 1.5,
  "stroke-linecap": "round",
  "stroke-linejoin": "round",
} as const;

const StopIcon = () => (
  <Icon>
    <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" />
  </Icon>
);
const MicIcon = () => (
  <Icon>
    <rect x="5.5" y="1.5" width="5" height="8" rx="2.5" {...line} />
    <path d="M3 7.5a5 5 0 0 0 10 0M8 12.5v2" {...line} />
  </Icon>
);
const NoteIcon = () => (
  <Icon>
    <path d="M3.5 1.5h6l3 3v10h-9z M6 8h4M6 11h4" {...line} />
  </Icon>
);
const GlobeIcon = () => (
  <Icon>
    <circle cx="8" cy="8" r="6.5" {...line} />
    <path d="M1.5 8h13M8 1.5c2 2 2.5 4.5 2.5 6.5S10 12.5 8 14.5C6 12.5 5.5 10 5.5 8S6 3.5 8 1.5" {...line} />
  </Icon>
);
const ListIcon = () => (
  <Icon>
    <path d="M5 4h9M5 8h9M5 12h9M2 4h.5M2 8h.5M2 12h.5" {...line} />
  </Icon>
);
const ChevronIcon = () => (
  <Icon>
    <path d="M4.5 6.5 8 10l3.5-3.5" {...line} />
  </Icon>
);
const BookIcon = () => (
  <Icon>
    <path d="M4 1.5h8.5v13H4a1.5 1.5 0 0 1-1.5-1.5V3A1.5 1.5 0 0 1 4 1.5zM2.5 12.5A1.5 1.5 0 0 1 4 11h8.5" {...line} />
  </Icon>
);
const CheckIcon = () => (
  <Icon>
    <path d="M3 8.5 6.5 12 13 4.5" {...line} />
  </Icon>
);
const PlusIcon = () => (
  <Icon>
    <path d="M8 3v10M3 8h10" {...line} />
  </Icon>
);
