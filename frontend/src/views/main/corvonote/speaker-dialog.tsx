// The speaker dialog: a name field per speaker row with suggestions of known
// people and participant names; saving names the changed rows one by one.

import { useEffect, useRef, useState } from "preact/hooks";
import { systemClock } from "../../../clock";
import { useStore } from "../../../store";
import { offeredPeople, rowColor, suggestionText, suggestions, type Person, type SpeakerRow } from "./logic";
import type { NotetakerController } from "./model";
import { T } from "./texts";

export const BLUR_CLOSE_MS = 150;

interface Draft {
  text: string;
  picked: Person | null;
  changed: boolean;
}

export function SpeakerDialog({ c, onClose }: { c: NotetakerController; onClose: () => void }) {
  const { note: n } = useStore(c.store);
  const [drafts, setDrafts] = useState<Record<number, Draft>>({});
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const people = offeredPeople(n.speakers, n.participants);
  const changed = Object.entries(drafts).filter(([, d]) => d.changed);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const save = async () => {
    setSaving(true);
    setError("");
    const failure = await c.saveNames(
      changed.map(([slot, d]) => ({ slot: Number(slot), name: d.text, picked: d.picked })),
    );
    setSaving(false);
    if (failure === null) onClose();
    else setError(failure);
  };

  return (
    <div class="nt-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="nt-dialog" role="dialog" aria-modal="true" aria-label={T.dialog.title} data-part="nt-dialog">
        <header>
          <h2>{T.dialog.title}</h2>
          <button type="button" class="nt-dialog-close" aria-label={T.dialog.close} onClick={onClose}>
            {T.dialog.close}
          </button>
        </header>
        <p class="nt-muted">{T.dialog.subtitle}</p>
        <div class="nt-dialog-rows">
          {n.speakers.map((row) => (
            <SpeakerField
              row={row}
              people={people}
              draft={drafts[row.slot]}
              onChange={(d) => setDrafts((all) => ({ ...all, [row.slot]: d }))}
            />
          ))}
        </div>
        {error && (
          <p class="nt-error" role="alert">
            {error}
          </p>
        )}
        <footer>
          <button type="button" onClick={onClose}>
            {T.dialog.cancel}
          </button>
          <button type="button" class="nt-primary" data-action="save-names" disabled={saving || changed.length === 0} onClick={() => void save()}>
            {saving ? T.dialog.saving : T.dialog.save}
          </button>
        </footer>
      </div>
    </div>
  );
}

function SpeakerField({ row, people, draft, onChange }: { row: SpeakerRow; people: Person[]; draft: Draft | undefined; onChange: (d: Draft) => void }) {
  const value = draft?.text ?? (row.personId ? row.label : "");
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState(0);
  const blurTimer = useRef<unknown>(null);
  const list = open ? suggestions(people, row.personId, value) : [];
  const color = rowColor(row);

  useEffect(() => () => systemClock.clearTimeout(blurTimer.current), []);

  const take = (i: number) => {
    const s = list[i];
    if (!s) return;
    if ("add" in s) onChange({ text: s.add, picked: null, changed: true });
    else onChange({ text: s.person.name, picked: s.person, changed: true });
    setOpen(false);
  };

  return (
    <div class="nt-dialog-row" data-slot={row.slot}>
      <div class="nt-dialog-who">
        <i class="nt-dot" style={{ background: color }} />
        <span style={{ color }}>{row.label}</span>
        {draft?.picked?.id && <span class="nt-same">{T.dialog.samePerson}</span>}
      </div>
      {row.phrases.map((p) => (
        <span class="nt-phrase">{`“${p}”`}</span>
      ))}
      {row.locked ? (
        <p class="nt-muted nt-locked">{T.dialog.locked}</p>
      ) : (
        <div class="nt-name">
          <input
            value={value}
            placeholder={T.dialog.placeholder}
            aria-label={T.dialog.nameFor(row.label)}
            onInput={(e) => {
              onChange({ text: (e.currentTarget as HTMLInputElement).value, picked: null, changed: true });
              setOpen(true);
              setChoice(0);
            }}
            onFocus={() => {
              systemClock.clearTimeout(blurTimer.current);
              setOpen(true);
            }}
            onBlur={() => {
              blurTimer.current = systemClock.setTimeout(() => setOpen(false), BLUR_CLOSE_MS);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown" && list.length > 0) {
                e.preventDefault();
                setChoice((i) => Math.min(i + 1, list.length - 1));
              } else if (e.key === "ArrowUp" && list.length > 0) {
                e.preventDefault();
                setChoice((i) => Math.max(i - 1, 0));
              } else if (e.key === "Enter" && list.length > 0) {
                e.preventDefault();
                take(Math.min(choice, list.length - 1));
              } else if (e.key === "Escape" && open && list.length > 0) {
                e.preventDefault();
                setOpen(false);
              }
            }}
          />
          {list.length > 0 && (
            <ul class="nt-suggestions" role="listbox">
              {list.map((s, i) => (
                <li
                  role="option"
                  aria-selected={i === choice}
                  class={i === choice ? "active" : ""}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    take(i);
                  }}
                >
                  {suggestionText(s)}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
