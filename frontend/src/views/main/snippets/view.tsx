// The Snippets section: spoken triggers and the text each drops in.

import { useLayoutEffect, useMemo, useState } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { on } from "../../../bridge/events";
import { useStore } from "../../../store";
import { afterPaint, ListController, newId, takenOf } from "../lists/model";
import { Dialog, ListView, Switch } from "../lists/view";
import type { SectionProps } from "../sections";
import {
  checkSnippet,
  draftOf,
  readSnippetRow,
  snippetKey,
  snippetShown,
  STARTER_SNIPPETS,
  starterSnippet,
  type SnippetDraft,
  type SnippetRow,
} from "./model";

export default function SnippetsView({ openSettings }: SectionProps) {
  const list = useMemo(
    () =>
      new ListController<SnippetRow>({
        call,
        later: afterPaint,
        read: readSnippetRow,
        load: "get_snippets",
        save: "set_snippets",
        hints: {
          signIn: "Sign in (Settings → Profile) to sync shared snippets to your team.",
          cloud: "Turn on Cloud sync in Settings → Data & Sync so your team receives shared snippets.",
          team: "Create or join a team in Settings → Team to share these snippets.",
        },
      }),
    [],
  );
  useLayoutEffect(() => {
    list.start();
    const stop = new AbortController();
    void on("snippets:updated", () => list.reload(), stop.signal);
    return () => {
      stop.abort();
      list.stop();
    };
  }, []);
  const { rows } = useStore(list.store);
  const taken = useMemo(() => takenOf(rows, snippetKey, STARTER_SNIPPETS.map(([t]) => t)), [rows]);
  const [editing, setEditing] = useState<SnippetRow | null | undefined>(undefined);

  return (
    <>
      <ListView
        list={list}
        texts={{
          section: "snippets",
          heading: "Snippets",
          bannerTitle: (
            <>
              {"The stuff "}
              <em>you</em>
              {" shouldn't have to re-type."}
            </>
          ),
          bannerText: "Save text you type often — an email, intro, or prompt — then say the trigger word to drop it in instantly.",
          bannerButton: "Add new snippet",
          sharedEmptyTitle: (
            <>
              {"The snippets "}
              <em>your team</em>
              {" shouldn’t have to retype."}
            </>
          ),
          sharedEmptyText: "Share your saved expansions with your team so everyone drops in the same links, intros, and boilerplate.",
          emptyTitle: "No snippets yet.",
          emptyText: "Save a trigger word and the text it should expand to.",
        }}
        illustration={<SnippetsIllustration />}
        chips={STARTER_SNIPPETS.filter(([t]) => !taken.has(t)).map(([t, x]) => ({
          label: `“${t}”`,
          add: () => list.saveRow(starterSnippet(t, x, Date.now())),
        }))}
        shown={snippetShown}
        content={(r) => (
          <>
            <span class="row-word">{r.trigger}</span>
            <span class="row-arrow">→</span>
            <span class="row-replacement">{r.expansion}</span>
          </>
        )}
        onAdd={() => setEditing(null)}
        onEdit={(r) => setEditing(r)}
        onInvite={() => openSettings("team")}
      />
      {editing !== undefined && (
        <SnippetDialog
          editing={editing}
          onClose={() => setEditing(undefined)}
          onSave={(d) => {
            const now = Date.now();
            const out = checkSnippet(list.rows, editing, d, now, () => newId(now));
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

function SnippetDialog({ editing, onClose, onSave }: { editing: SnippetRow | null; onClose: () => void; onSave: (d: SnippetDraft) => string | null }) {
  const [d, setD] = useState(() => draftOf(editing));
  const [message, setMessage] = useState<string | null>(null);
  const change = (p: Partial<SnippetDraft>) => {
    setD({ ...d, ...p });
    setMessage(null);
  };
  return (
    <Dialog part="snippets-dialog" title={editing ? "Edit snippet" : "Add snippet"} onClose={onClose}>
      <Switch label="Share with team" on={d.shared} onChange={(shared) => setD({ ...d, shared })} />
      <input class="field" data-field="trigger" placeholder="Snippet trigger (e.g. “my email”)" aria-label="Snippet trigger" value={d.trigger} onInput={(e) => change({ trigger: e.currentTarget.value })} />
      <textarea class="field" data-field="expansion" placeholder="Expansion — the text this drops in" aria-label="Expansion" rows={5} value={d.expansion} onInput={(e) => change({ expansion: e.currentTarget.value })} />
      {message !== null && <p class="dialog-message">{message}</p>}
      <div class="dialog-buttons">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="primary" data-action="save" onClick={() => setMessage(onSave(d))}>
          {editing ? "Save" : "Add snippet"}
        </button>
      </div>
    </Dialog>
  );
}

/** Our drawing: a speech bubble unfolding into a page of text. */
function SnippetsIllustration() {
  return (
    <svg class="list-illustration" width="120" height="96" viewBox="0 0 120 96" aria-hidden="true">
      <path d="M10 14h44a8 8 0 018 8v18a8 8 0 01-8 8H30l-10 10V48H10a8 8 0 01-8-8V22a8 8 0 018-8z" fill="var(--surface)" stroke="currentColor" stroke-width="2" />
      <path d="M16 27h32M16 35h22" stroke="var(--accent)" stroke-width="2" stroke-linecap="round" />
      <path d="M66 30l8 0M78 30h2" stroke="currentColor" stroke-width="2" stroke-linecap="round" />
      <rect x="84" y="18" width="32" height="62" rx="4" fill="var(--surface)" stroke="currentColor" stroke-width="2" />
      <path d="M90 30h20M90 38h20M90 46h14M90 54h20M90 62h10" stroke="var(--accent)" stroke-width="2" stroke-linecap="round" />
    </svg>
  );
}
