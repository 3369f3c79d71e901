// The notice of an available update at the sidebar's foot, and its dialog.

import { useStore } from "../../store";
import type { UpdateController, UpdateState } from "./update-model";
import { T } from "./texts";

function chipText(s: UpdateState): string {
  switch (s.phase) {
    case "downloading":
      return T.update.updating(s.percent);
    case "installing":
      return T.update.installing;
    case "ready":
      return T.update.restartToFinish;
    case "error":
      return T.update.failed;
    default:
      return T.update.available;
  }
}

function Progress({ percent }: { percent: number }) {
  return (
    <div class="progress" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
      <div class="progress-fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

export function UpdateNotice({ update, compact }: { update: UpdateController; compact: boolean }) {
  const s = useStore(update.store);
  if (!update.visible()) return null;
  return (
    <>
      <button
        type="button"
        class={compact ? "update-chip compact" : "update-chip"}
        data-part="update-chip"
        title={T.update.tip(s.version)}
        onClick={() => update.openDialog()}
      >
        <span class="update-chip-dot" />
        {!compact && <span class="update-chip-text">{chipText(s)}</span>}
        {s.phase === "downloading" && <Progress percent={s.percent} />}
      </button>
      {s.dialogOpen && <UpdateDialog update={update} s={s} />}
    </>
  );
}

function UpdateDialog({ update, s }: { update: UpdateController; s: UpdateState }) {
  const closable = update.canClose();
  const notes = s.notes === "" ? [] : s.notes.split("\n");
  return (
    <div class="backdrop" data-part="update-backdrop" onClick={(e) => e.target === e.currentTarget && update.closeDialog()}>
      <div class="dialog update-dialog" role="dialog" aria-label={T.update.dialogLabel} data-part="update-dialog">
        <button type="button" class="dialog-close" disabled={!closable} onClick={() => update.closeDialog()}>
          ✕
        </button>
        <h2 class="dialog-title">{s.phase === "ready" ? T.update.readyTitle : T.update.available}</h2>
        <p class="update-version">{T.update.version(s.version)}</p>
        {s.date && <p class="update-date">{s.date.slice(0, 10)}</p>}
        <div class="update-notes">
          {notes.length > 0 ? notes.map((line) => <p>{line}</p>) : <p>{T.update.noNotes}</p>}
        </div>
        {s.phase === "error" && <p class="update-error">{s.error}</p>}
        {s.phase === "downloading" && <Progress percent={s.percent} />}
        {s.phase === "ready" && <p class="update-ready">{T.update.willRestart}</p>}
        <div class="dialog-buttons">
          {s.phase === "available" && (
            <>
              <button type="button" class="button" onClick={() => update.closeDialog()}>
                {T.update.later}
              </button>
              <button type="button" class="button primary" onClick={() => void update.install()}>
                {T.update.updateNow}
              </button>
            </>
          )}
          {(s.phase === "downloading" || s.phase === "installing") && (
            <button type="button" class="button primary" disabled>
              {s.phase === "downloading" ? T.update.downloading(s.percent) : T.update.installing}
            </button>
          )}
          {s.phase === "ready" && (
            <button type="button" class="button primary" onClick={() => update.restart()}>
              {T.update.restartNow}
            </button>
          )}
          {s.phase === "error" && (
            <button type="button" class="button" onClick={() => update.closeDialog()}>
              {T.update.close}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
