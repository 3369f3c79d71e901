// The Dictionary section: the user's words and corrected misspellings.

import { useLayoutEffect, useMemo, useState } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { on } from "../../../bridge/events";
import { useStore } from "../../../store";
import { afterPaint, ListController, newId, takenOf } from "../lists/model";
import { Dialog, ListView, Switch } from "../lists/view";
import type { SectionProps } from "../sections";
import { checkDict, dictKey, dictShown, draftOf, readDictRow, STARTER_WORDS, starterRow, type DictDraft, type DictRow } from "./model";

export default function DictionaryView({ openSettings }: SectionProps) {
  const list = useMemo(
    () =>
      new ListController<DictRow>({
        call,
        later: afterPaint,
        read: readDictRow,
        load: "get_dictionary",
        save: "set_dictionary",
        hints: {
          signIn: "Sign in (Settings → Profile) to sync shared words to your team.",
          cloud: "Turn on Cloud sync in Settings → Data & Sync so your team receives shared words.",
          team: "Create or join a team in Settings → Team to share these words.",
        },
      }),
    [],
  );
  useLayoutEffect(() => {
    list.start();
    const stop = new AbortController();
    void on("dictionary:updated", () => list.reload(), stop.signal);
    return () => {
      stop.abort();
      list.stop();
    };
  }, []);
  const { rows } = useStore(list.store);
  const taken = useMemo(() => takenOf(rows, dictKey, STARTER_WORDS), [rows]);
  // undefined: closed; null: adding.
  const [editing, setEditing] = useState<DictRow | null | undefined>(undefined);

  return (
    <>
      <ListView
        list={list}
        texts={{
          section: "dictionary",
          heading: "Dictionary",
          bannerTitle: (
            <>
              {"CorvoLin spells the way "}
              <em>you</em>
              {" do."}
            </>
          ),
          bannerText:
            "CorvoLin learns your unique words and names. Add personal terms, company jargon, client names, or industry-specific lingo so every dictation gets them right.",
          bannerButton: "Add new word",
          sharedEmptyTitle: (
            <>
              {"The words "}
              <em>your team</em>
              {" shouldn’t have to repeat."}
            </>
          ),
          sharedEmptyText:
            "Share your terms, names, and jargon with your team so everyone stays on the same page — no more re-teaching the same words.",
          emptyTitle: "No words yet.",
          emptyText: "Add names and terms so CorvoLin spells them correctly everywhere.",
        }}
        illustration={<DictionaryIllustration />}
        chips={STARTER_WORDS.filter((w) => !taken.has(w)).map((w) => ({
          label: w,
          add: () => list.saveRow(starterRow(w, Date.now())),
        }))}
        shown={dictShown}
        content={(r) =>
          r.replacement === null ? (
            <span class="row-word">{r.word}</span>
          ) : (
            <>
              <s class="row-word">{r.word}</s>
              <span class="row-arrow">→</span>
              <span class="row-replacement">{r.replacement}</span>
            </>
          )
        }
        onAdd={() => setEditing(null)}
        onEdit={(r) => setEditing(r)}
        onInvite={() => openSettings("team")}
      />
      {editing !== undefined && (
        <DictDialog
          editing={editing}
          onClose={() => setEditing(undefined)}
          onSave={(d) => {
            const now = Date.now();
            const out = checkDict(list.rows, editing, d, now, () => newId(now));
            if ("message" in out) return out.message;
            list.saveRow(out.row);
            setEditing(undefined);
            return null;
          }}
        />
      )}
    </>
  );
}

function DictDialog({ editing, onClose, onSave }: { editing: DictRow | null; onClose: () => void; onSave: (d: DictDraft) => string | null }) {
  const [d, setD] = useState(() => draftOf(editing));
  const [message, setMessage] = useState<string | null>(null);
  const change = (p: Partial<DictDraft>) => {
    setD({ ...d, ...p });
    setMessage(null);
  };
  const save = () => setMessage(onSave(d));
  return (
    <Dialog part="dictionary-dialog" title={editing ? "Edit vocabulary" : "Add to vocabulary"} onClose={onClose}>
      <Switch label="Correct a misspelling" on={d.correction} onChange={(correction) => setD({ ...d, correction })} />
      <Switch label="Share with team" on={d.shared} onChange={(shared) => setD({ ...d, shared })} />
      {d.correction ? (
        <>
          <input class="field" data-field="misspelling" placeholder="Misspelling" aria-label="Misspelling" value={d.word} onInput={(e) => change({ word: e.currentTarget.value })} />
          <input class="field" data-field="correct" placeholder="Correct spelling" aria-label="Correct spelling" value={d.replacement} onInput={(e) => change({ replacement: e.currentTarget.value })} />
        </>
      ) : (
        <input
          class="field"
          data-field="word"
          placeholder="Add a new word"
          aria-label="Add a new word"
          value={d.word}
          onInput={(e) => change({ word: e.currentTarget.value })}
          onKeyDown={(e) => e.key === "Enter" && save()}
        />
      )}
      {message !== null && <p class="dialog-message">{message}</p>}
      <div class="dialog-buttons">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="primary" data-action="save" onClick={save}>
          {editing ? "Save" : "Add word"}
        </button>
      </div>
    </Dialog>
  );
}

/** Our drawing: an open book with a pen. */
function DictionaryIllustration() {
  return (
    <svg class="list-illustration" width="120" height="96" viewBox="0 0 120 96" aria-hidden="true">
      <path d="M12 22c16-6 32-6 48 4v58c-16-10-32-10-48-4z" fill="var(--surface)" stroke="currentColor" stroke-width="2" />
      <path d="M108 22c-16-6-32-6-48 4v58c16-10 32-10 48-4z" fill="var(--surface)" stroke="currentColor" stroke-width="2" />
      <path d="M22 36h26M22 46h22M22 56h26M70 36h26M70 46h18" stroke="var(--accent)" stroke-width="2" stroke-linecap="round" />
      <path d="M84 70l22-34 6 4-22 34-8 3z" fill="var(--accent)" opacity="0.85" />
    </svg>
  );
}
