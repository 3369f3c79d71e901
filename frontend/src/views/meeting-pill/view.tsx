// The meeting pill: a small card at the top of the screen that names the
// meeting application holding the microphone and offers the notetaker. Its
// window is transparent and takes clicks only over the card, whose box the
// view reports to the program. Names come from other applications: they are
// rendered as text only.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../../ipc";
import { systemClock, type TimerHandle } from "../../clock";
import { meetingTitle } from "../../meeting/title";
import { mutedMeetingAppsPref, setMutedMeetingAppsPref } from "../../prefs";
import { DISMISS_MS, MeetingPillController, stopAskingLabel, timeSince, type MeetingPillDeps } from "./model";

function pageDeps(): MeetingPillDeps {
  return {
    clock: systemClock,
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler, signal) => listen(event, handler, signal),
    muted: mutedMeetingAppsPref,
    setMuted: setMutedMeetingAppsPref,
  };
}

export function MeetingPillView() {
  const deps = useMemo(pageDeps, []);
  const c = useMemo(() => new MeetingPillController(deps), []);
  const [s, setS] = useState(c.state);
  const card = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const off = c.subscribe(setS);
    c.start();
    return () => {
      off();
      c.stop();
    };
  }, []);

  // While shown, every frame measures the card.
  useEffect(() => {
    if (!s.meeting) return;
    let frame: TimerHandle | null = null;
    const tick = () => {
      const b = card.current?.getBoundingClientRect();
      c.measured(b ? { x: b.x, y: b.y, width: b.width, height: b.height } : null);
      frame = deps.clock.requestFrame(tick);
    };
    tick();
    return () => {
      if (frame !== null) deps.clock.cancelFrame(frame);
    };
  }, [s.meeting]);

  const m = s.meeting;
  return (
    <div class="view-meetingpill" data-view="meetingpill">
      {m && (
        <div
          ref={card}
          class={`meeting-pill${s.open ? " is-open" : ""}`}
          data-part="meeting-pill"
          onMouseEnter={() => c.pointerEnter()}
          onMouseLeave={() => c.pointerLeave()}
        >
          <button type="button" class="mp-close" aria-label="Dismiss" title="Dismiss" onClick={() => c.dismiss()}>
            ✕
          </button>
          <span class="mp-camera" aria-hidden="true">
            <svg viewBox="0 0 24 24" width="18" height="18">
              <rect x="2.5" y="6" width="13" height="12" rx="2.5" fill="currentColor" />
              <path d="M16.5 10.5 21.5 7.5v9l-5-3z" fill="currentColor" />
            </svg>
          </span>
          <div class="mp-text">
            <div class="mp-title">{meetingTitle(m.bundleId, m.appName)}</div>
            <div class="mp-since">{timeSince(s.now - s.shownAt)}</div>
          </div>
          <button type="button" class="mp-start" onClick={() => c.startNotetaker()}>
            Start Notetaker
          </button>
          <button
            type="button"
            class="mp-more"
            aria-label="More options"
            title="More options"
            aria-expanded={s.menuOpen}
            onClick={() => c.toggleMenu()}
          >
            ⋯
          </button>
          {s.menuOpen && (
            <div class="mp-menu" role="menu">
              <button type="button" role="menuitem" class="mp-mute" onClick={() => c.muteApp()}>
                {stopAskingLabel(m.appName)}
              </button>
            </div>
          )}
          {s.timerFrom !== null && (
            <div
              key={s.timerFrom}
              class="mp-bar"
              data-part="meeting-pill-bar"
              style={{ animationDuration: `${DISMISS_MS}ms` }}
            />
          )}
        </div>
      )}
    </div>
  );
}
