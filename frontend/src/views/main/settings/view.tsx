// The settings dialog: General, Languages, Profile, Team and Data & Sync.
// Every change is shown at once and sent at once; the foot marks the dialog
// as saving while a change is on its way. Names, addresses and team names
// from outside are rendered as text.

import "../lists/lists.css";
import "./settings.css";

import type { ComponentChildren } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { setAppearance, type AppearanceChoice } from "../../../appearance";
import { call, type User } from "../../../bridge/commands";
import { on, readUser } from "../../../bridge/events";
import { appPlugin } from "../../../bridge/plugins";
import { isObj, list, obj, text } from "../../../bridge/read";
import { hotkeyChoiceLabel } from "../../../hotkeys";
import { appearancePref } from "../../../prefs";
import { Switch } from "../lists/view";
import type { SettingsPanel } from "../model";
import { Avatar } from "../profile-menu";
import {
  CATEGORY_KEYS,
  CLIPBOARD_CHOICES,
  GLOBE,
  canManage,
  editedInvite,
  flagOf,
  hotkeyChoices,
  inviteTime,
  languageName,
  memberName,
  membersInOrder,
  plural,
  readLanguages,
  readLoaded,
  readMembers,
  readMyInvites,
  readOrgInvites,
  readOrgs,
  roleLabel,
  searchLanguages,
  spokenChoices,
  statusLine,
  type Category,
  type DataPrefs,
  type HotkeyAction,
  type Hotkeys,
  type Invite,
  type LanguageEntry,
  type LanguagesPart,
  type Loaded,
  type Member,
  type Org,
} from "./model";

export interface SettingsProps {
  panel: string;
  onClose: () => void;
}

const PANELS: ReadonlyArray<readonly [SettingsPanel, string]> = [
  ["general", "General"],
  ["languages", "Languages"],
  ["profile", "Profile"],
  ["team", "Team"],
  ["data", "Data & Sync"],
];

const isPanel = (p: string): p is SettingsPanel => PANELS.some(([id]) => id === p);

/** Counts the changes on their way; the foot shows " · saving…" while any is. */
function useSaving(): [boolean, <T>(p: Promise<T>) => Promise<T | undefined>] {
  const [n, setN] = useState(0);
  const send = useMemo(
    () =>
      <T,>(p: Promise<T>): Promise<T | undefined> => {
        setN((k) => k + 1);
        return p.then(
          (v) => v,
          () => undefined,
        ).finally(() => setN((k) => k - 1));
      },
    [],
  );
  return [n > 0, send];
}

type Send = ReturnType<typeof useSaving>[1];

export default function SettingsDialog({ panel, onClose }: SettingsProps) {
  const [current, setCurrent] = useState<SettingsPanel>(isPanel(panel) ? panel : "general");
  useLayoutEffect(() => setCurrent(isPanel(panel) ? panel : "general"), [panel]);
  const [saving, send] = useSaving();
  const [version, setVersion] = useState("");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [languages, setLanguages] = useState<LanguageEntry[]>([]);
  const [devices, setDevices] = useState<Array<{ name: string; isDefault: boolean }>>([]);

  useLayoutEffect(() => {
    appPlugin.version().then(setVersion, () => {});
    call("get_settings").then((s) => setLoaded(readLoaded(s)), () => setLoaded(readLoaded({})));
    call("get_auth").then((a) => setSignedIn(readUser(obj(a).user) !== null), () => setSignedIn(false));
    call("get_languages").then((l) => setLanguages(readLanguages(l)), () => {});
    call("list_input_devices").then(
      (d) => setDevices(list(d).filter(isObj).map((x) => ({ name: text(x.name), isDefault: x.is_default === true }))),
      () => {},
    );
  }, []);

  const patch = (p: Partial<Loaded>) => setLoaded((l) => (l ? { ...l, ...p } : l));
  const title = PANELS.find(([id]) => id === current)![1];

  return (
    <div class="backdrop" data-part="settings" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog settings-dialog" role="dialog" aria-label="Settings" data-panel={current}>
        <nav class="settings-side">
          <h3>Settings</h3>
          {PANELS.slice(0, 2).map(([id, label]) => (
            <PanelButton id={id} label={label} current={current} onPick={setCurrent} />
          ))}
          <h3>Account</h3>
          {PANELS.slice(2).map(([id, label]) => (
            <PanelButton id={id} label={label} current={current} onPick={setCurrent} />
          ))}
          <p class="settings-foot" data-part="foot">
            {`CorvoLin ${version}${saving ? " · saving…" : ""}`}
          </p>
        </nav>
        <section class="settings-panel" data-panel-body={current}>
          <button type="button" class="dialog-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
          <h2 class="panel-title">{title}</h2>
          {loaded === null ? (
            <p class="muted">Loading…</p>
          ) : current === "general" ? (
            <General loaded={loaded} devices={devices} patch={patch} send={send} />
          ) : current === "languages" ? (
            <Languages part={loaded.languages} all={languages} set={(languages) => {
              patch({ languages });
              void send(call("set_languages", { languages }));
            }} />
          ) : current === "profile" ? (
            <Profile />
          ) : current === "team" ? (
            <Team signedIn={signedIn} />
          ) : (
            <Data prefs={loaded.data} signedIn={signedIn === true} set={(data) => {
              patch({ data });
              void send(call("set_data_prefs", { ...data }));
            }} />
          )}
        </section>
      </div>
    </div>
  );
}

function PanelButton({ id, label, current, onPick }: { id: SettingsPanel; label: string; current: SettingsPanel; onPick: (p: SettingsPanel) => void }) {
  return (
    <button type="button" class={id === current ? "side-item active" : "side-item"} data-panel-link={id} onClick={() => onPick(id)}>
      {label}
    </button>
  );
}

function Item({ title, text: line, children, part }: { title: string; text?: ComponentChildren; children?: ComponentChildren; part?: string }) {
  return (
    <div class="setting" data-setting={part ?? title}>
      <div class="setting-text">
        <h4>{title}</h4>
        {line !== undefined && <p>{line}</p>}
      </div>
      {children !== undefined && <div class="setting-control">{children}</div>}
    </div>
  );
}

// ---- General

const HOTKEY_ITEMS: ReadonlyArray<readonly [HotkeyAction, string, string]> = [
  ["dictate", "Dictation hotkey", "Hold to talk, release to paste."],
  [
    "command",
    "Command hotkey",
    "Select text, hold to speak. Auto-detects whether you’re giving an edit (“make this formal”) or dictating replacement text.",
  ],
  [
    "edit",
    "Edit hotkey",
    "Always applies your speech as an instruction to the selected text — e.g. “make this concise”. Never inserts the words themselves.",
  ],
];

function General({ loaded, devices, patch, send }: { loaded: Loaded; devices: Array<{ name: string; isDefault: boolean }>; patch: (p: Partial<Loaded>) => void; send: Send }) {
  const [appearance, setAppearanceShown] = useState<AppearanceChoice>(appearancePref());
  const keys = loaded.hotkeys;
  const setKey = (action: HotkeyAction, value: string) => {
    const hotkeys: Hotkeys = { ...keys, [action]: value };
    patch({ hotkeys });
    void send(call("set_hotkeys", { ...hotkeys }));
  };
  const picker = (action: HotkeyAction) => (
    <select class="select" data-hotkey={action} value={keys[action]} onChange={(e) => setKey(action, e.currentTarget.value)}>
      {hotkeyChoices(keys, action).map((k) => (
        <option value={k}>{hotkeyChoiceLabel(k)}</option>
      ))}
    </select>
  );
  return (
    <div class="panel-body">
      <Item title="Appearance" text="“System” follows your Mac’s Light/Dark setting and changes with it, including on the automatic schedule.">
        <div class="segmented" data-part="appearance">
          {(
            [
              ["light", "Light"],
              ["dark", "Dark"],
              ["system", "System"],
            ] as const
          ).map(([v, label]) => (
            <button type="button" class={appearance === v ? "active" : ""} aria-pressed={appearance === v} onClick={() => {
              setAppearance(v);
              setAppearanceShown(v);
            }}>
              {label}
            </button>
          ))}
        </div>
      </Item>
      <Item title="Microphone" text="Which input CorvoLin records from. “System default” follows your Mac’s setting (the built-in mic unless you change it in macOS). A selected device that gets unplugged falls back to the system default.">
        <select class="select" data-part="microphone" value={loaded.microphone} onChange={(e) => {
          const name = e.currentTarget.value;
          patch({ microphone: name });
          void send(call("set_input_device", { name }));
        }}>
          <option value="">System default</option>
          {devices.map((d) => (
            <option value={d.name}>{d.isDefault ? `${d.name} (system default)` : d.name}</option>
          ))}
        </select>
      </Item>
      <Item title="Ask when a new microphone connects" text="When you plug in a headset or connect AirPods, the pill asks before switching. CorvoLin never changes your mic without permission.">
        <Switch label="Ask when a new microphone connects" part="prompt-new-device" quiet on={loaded.promptOnNewDevice} onChange={(v) => {
          patch({ promptOnNewDevice: v });
          void send(
            call("get_settings").then((s) => {
              const fresh = obj(s);
              return call("set_settings", { settings: { ...fresh, audio: { ...obj(fresh.audio), prompt_on_new_device: v } } });
            }),
          );
        }} />
      </Item>
      {HOTKEY_ITEMS.map(([action, title, line]) => (
        <Item title={title} text={line} part={`hotkey-${action}`}>
          {picker(action)}
        </Item>
      ))}
      <div class="setting-section" data-part="handsfree-section">
        <h4>Hands-free</h4>
        <p>
          {"Hold this key and say what you want done — “review the open PRs and give me the issues to fix”. CorvoLin reads your connected tools and writes the answer at your cursor. "}
          <b>When nothing applies, it pastes just your words.</b>
        </p>
      </div>
      <Item title="Hands-free hotkey" text="A key of its own, separate from dictation — so a sentence is never mistaken for an instruction. Off by default." part="hotkey-handsfree">
        {picker("handsfree")}
      </Item>
      <Item
        title="What it can do"
        text="Reads and acts. It can look at pull requests, issues, commits, channels and messages, and does routine actions at once — anything that can’t be undone waits until you say “confirm”."
      />
      <Item title="Clipboard restore" text="Delay before restoring your clipboard after a paste. Raise it if pasting is ever flaky.">
        <div class="segmented" data-part="clipboard">
          {CLIPBOARD_CHOICES.map(([ms, label]) => (
            <button type="button" class={loaded.clipboardMs === ms ? "active" : ""} aria-pressed={loaded.clipboardMs === ms} onClick={() => {
              patch({ clipboardMs: ms });
              void send(call("set_clipboard_delay", { ms }));
            }}>
              {label}
            </button>
          ))}
        </div>
      </Item>
      <Item title="Transcription" text="High-accuracy speech recognition, tuned to your dictionary." />
      <Item title="Polish" text="App-aware AI polish that shapes your words for where you're writing." />
    </div>
  );
}

// ---- Languages

const OUTPUT_ROWS: ReadonlyArray<readonly [Category, string]> = [
  ["personal", "Personal messages"],
  ["work", "Work messages"],
  ["email", "Email"],
  ["other", "Other apps"],
];

function Languages({ part, all, set }: { part: LanguagesPart; all: LanguageEntry[]; set: (l: LanguagesPart) => void }) {
  const spoken = spokenChoices(all, part.languages);
  return (
    <div class="panel-body">
      <Item title="Spoken language" text="The language you dictate in. Leave it on Auto-detect and CorvoLin picks the best speech engine for what it hears, or set your language for the sharpest accuracy." part="spoken">
        <LanguagePicker entries={spoken} value="" part="spoken" onPick={(code) => code !== "" && set({ ...part, languages: [...part.languages, code] })} />
      </Item>
      {part.languages.length > 0 && (
        <Item title="Languages you speak" text="CorvoLin expects these and can mix them within a single sentence. Remove them all for auto-detect." part="spoken-chips">
          <div class="language-chips">
            {part.languages.map((code) => (
              <span class="language-chip" data-code={code}>
                {languageName(all, code)}
                <button type="button" class="chip-remove" title="Remove" aria-label="Remove" onClick={() => set({ ...part, languages: part.languages.filter((c) => c !== code) })}>
                  ×
                </button>
              </span>
            ))}
          </div>
        </Item>
      )}
      <Item title="Output language" text="The language CorvoLin writes in. Default English — it translates if you speak another language." part="output">
        <LanguagePicker entries={[["auto", "Keep spoken language"], ...all]} value={part.output_default} part="output" onPick={(code) => set({ ...part, output_default: code })} />
      </Item>
      <h4 class="setting-heading">Per-destination output</h4>
      {OUTPUT_ROWS.map(([c, label]) => (
        <Item title={label} part={`output-${c}`}>
          <LanguagePicker
            entries={[["", "Use default"], ["auto", "Keep spoken"], ...all]}
            value={part.output_by_mode[c]}
            part={`output-${c}`}
            onPick={(code) => set({ ...part, output_by_mode: { ...part.output_by_mode, [c]: code } })}
          />
        </Item>
      ))}
    </div>
  );
}

function LanguagePicker({ entries, value, part, onPick }: { entries: readonly LanguageEntry[]; value: string; part: string; onPick: (code: string) => void }) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const chosen = entries.find(([c]) => c === value) ?? entries[0];
  const close = () => {
    setOpen(false);
    setSearch("");
  };
  const shown = searchLanguages(entries, search);
  return (
    <div class="language-picker" data-picker={part}>
      <button type="button" class="picker-button" onClick={() => (open ? close() : setOpen(true))}>
        <span class="flag">{chosen ? flagOf(chosen[0]) : GLOBE}</span>
        <span class="picker-name">{chosen ? chosen[1] : "Select…"}</span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div class="picker-layer" onMouseDown={(e) => e.target === e.currentTarget && close()}>
          <div class="picker-grid-box" role="listbox">
            <div class="picker-head">
              <input class="field picker-search" placeholder="Search languages…" value={search} ref={(el) => el?.focus()} onInput={(e) => setSearch(e.currentTarget.value)} />
              <button type="button" class="picker-close" aria-label="Close" onClick={close}>
                ✕
              </button>
            </div>
            {shown.length === 0 ? (
              <p class="muted picker-none">{`No languages match “${search.trim()}”.`}</p>
            ) : (
              <div class="picker-grid">
                {shown.map(([code, name]) => (
                  <button type="button" class={code === value ? "picker-entry active" : "picker-entry"} data-code={code} onClick={() => {
                    onPick(code);
                    close();
                  }}>
                    <span class="flag">{flagOf(code)}</span>
                    <span>{name}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

// ---- Profile

function Profile() {
  const [user, setUser] = useState<User | null | undefined>(undefined);
  const [busy, setBusy] = useState<"" | "signin" | "signout">("");
  useLayoutEffect(() => {
    const load = () => call("get_auth").then((a) => setUser(readUser(obj(a).user)), () => setUser((u) => u ?? null));
    load();
    const stop = new AbortController();
    void on("identity:changed", load, stop.signal);
    void on("auth:signed-in", load, stop.signal);
    return () => stop.abort();
  }, []);
  if (user === undefined) return <p class="muted">Loading…</p>;
  const run = (kind: "signin" | "signout", p: Promise<unknown>) => {
    setBusy(kind);
    p.catch(() => {}).finally(() => setBusy(""));
  };
  if (user === null) {
    return (
      <div class="panel-body profile" data-part="signed-out">
        <span class="avatar avatar-letter" style={{ width: "64px", height: "64px" }}>
          ?
        </span>
        <h3>Not signed in</h3>
        <p class="muted">Sign in to sync your dictionary, snippets and team.</p>
        <button type="button" class="primary" disabled={busy !== ""} onClick={() => run("signin", call("start_google_signin"))}>
          {busy === "signin" ? "Waiting for browser…" : "Sign in with Google"}
        </button>
      </div>
    );
  }
  const name = user.name || user.email.split("@")[0] || "You";
  return (
    <div class="panel-body profile" data-part="signed-in">
      <div class="profile-head">
        <Avatar user={user} size={64} />
        <div>
          <h3 class="profile-name">{name}</h3>
          <p class="muted">{user.email}</p>
        </div>
      </div>
      <dl class="profile-rows">
        <dt>Name</dt>
        <dd>{user.name || "—"}</dd>
        <dt>Email</dt>
        <dd>{user.email || "—"}</dd>
        <dt>Account ID</dt>
        <dd class="mono">{user.id || "—"}</dd>
      </dl>
      <button type="button" disabled={busy !== ""} onClick={() => run("signout", call("sign_out"))}>
        {busy === "signout" ? "Signing out…" : "Sign out"}
      </button>
      <p class="muted">Signing out hides this account’s data. It stays isolated on this Mac — another account signing in here can’t see it.</p>
    </div>
  );
}

// ---- Team

interface TeamState {
  me: User | null;
  orgs: Org[];
  current: Org | null;
  myInvites: Array<{ orgId: string; orgName: string; role: string }>;
  members: Member[];
  invites: Invite[];
}

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e));

function Team({ signedIn }: { signedIn: boolean | null }) {
  const [team, setTeam] = useState<TeamState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<"" | "load" | "create" | "invite" | "other">("");
  const [name, setName] = useState("");
  const [inviting, setInviting] = useState(false);
  const [address, setAddress] = useState("");
  const [tab, setTab] = useState<"members" | "invited">("members");
  const [editing, setEditingState] = useState<{ old: string; value: string } | null>(null);
  // The edit as typed, read by Enter and by leaving the field; Escape or a
  // save clears it, so the blur that follows does nothing.
  const edit = useRef<{ old: string; value: string } | null>(null);
  const setEditing = (e: { old: string; value: string } | null) => {
    edit.current = e;
    setEditingState(e);
  };

  const load = async (): Promise<void> => {
    setError(null);
    setBusy("load");
    try {
      const [auth, orgsReply, invitesReply] = await Promise.all([
        call("get_auth"),
        call("list_orgs"),
        call("list_invites").catch(() => null),
      ]);
      const { orgs, currentOrg } = readOrgs(orgsReply);
      const currentId = currentOrg || orgs[0]?.orgId || "";
      let members: Member[] = [];
      let invites: Invite[] = [];
      if (currentId !== "") {
        const [m, i] = await Promise.all([
          call("list_members", { orgId: currentId }),
          call("list_org_invites", { orgId: currentId }).catch(() => null),
        ]);
        members = readMembers(m);
        invites = readOrgInvites(i);
      }
      setTeam({
        me: readUser(obj(auth).user),
        orgs,
        current: orgs.find((o) => o.orgId === currentOrg) ?? orgs[0] ?? null,
        myInvites: readMyInvites(invitesReply),
        members,
        invites,
      });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy("");
    }
  };

  useLayoutEffect(() => {
    if (signedIn) void load();
  }, [signedIn]);

  /** Runs one team call (buttons disabled meanwhile); a failure shows its text. */
  const act = async (kind: "create" | "invite" | "other", work: () => Promise<void>): Promise<void> => {
    setBusy(kind);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
      setBusy("");
      return;
    }
    setBusy("");
    await load();
  };

  if (signedIn === false) {
    return <p class="muted" data-part="team-signed-out">Sign in to CorvoLin (in the profile menu) to create a team and share your dictionary &amp; snippets.</p>;
  }
  if (team === null) {
    return (
      <div class="panel-body">
        {error !== null && <p class="team-error">{error}</p>}
        {error === null && <p class="muted">Loading…</p>}
      </div>
    );
  }
  const disabled = busy !== "";
  const errorLine = error !== null && <p class="team-error" data-part="team-error">{error}</p>;

  if (team.current === null && team.myInvites.length > 0) {
    return (
      <div class="panel-body" data-part="team-invited">
        {errorLine}
        <p>You’ve been invited to join a team.</p>
        {team.myInvites.map((i) => (
          <div class="team-row" data-org={i.orgId}>
            <div>
              <b>{i.orgName || i.orgId}</b>
              <p class="muted">{`Invited as ${i.role}`}</p>
            </div>
            <button type="button" class="primary" disabled={disabled} onClick={() => void act("other", async () => void (await call("accept_invite", { orgId: i.orgId })))}>
              Accept
            </button>
          </div>
        ))}
      </div>
    );
  }

  if (team.current === null) {
    const create = () => {
      const n = name.trim();
      if (n === "") return;
      void act("create", async () => {
        await call("create_org", { name: n });
        setName("");
      });
    };
    return (
      <div class="panel-body" data-part="team-create">
        <h3>Invite your team to join you on CorvoLin</h3>
        <p class="muted">Create a team so everyone shares the same dictionary and snippets — no more re-teaching the same names and jargon.</p>
        {errorLine}
        <div class="team-form">
          <input class="field" placeholder="Team name" value={name} onInput={(e) => setName(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && create()} />
          <button type="button" class="primary" disabled={disabled} onClick={create}>
            {busy === "create" ? "Creating…" : "Create team"}
          </button>
        </div>
      </div>
    );
  }

  const org = team.current;
  const manage = canManage(org.role);
  const me = team.me;
  const owner = team.members.find((m) => m.role === "owner");
  const sendInvite = async () => {
    const email = address.trim();
    if (email === "") return;
    setBusy("invite");
    let reply: unknown;
    try {
      reply = await call("invite_member", { orgId: org.orgId, email });
    } catch (e) {
      setError(errorText(e));
      setBusy("");
      return;
    }
    setAddress("");
    setInviting(false);
    setBusy("");
    await load();
    // After the reload, which clears the error line.
    if (obj(reply).emailed === false) setError("Invite saved, but the email couldn’t be sent (check Resend setup).");
    setTab("invited");
  };
  const saveEdit = () => {
    const e = edit.current;
    if (!e) return;
    const next = editedInvite(e.old, e.value);
    const old = e.old;
    setEditing(null);
    if (next === null) return;
    void act("other", async () => {
      await call("delete_invite", { orgId: org.orgId, email: old });
      await call("invite_member", { orgId: org.orgId, email: next });
    });
  };

  return (
    <div class="panel-body" data-part="team">
      <div class="team-head">
        <h3>
          {"Team "}
          <span class="muted">|</span>
          {" "}
          <span class="team-name">{org.name || "Untitled"}</span>
        </h3>
        <div class="team-tools">
          <button type="button" title="Refresh" aria-label="Refresh" disabled={disabled} onClick={() => void load()}>
            ↻
          </button>
          <button type="button" class="primary" title="Invite a teammate" disabled={disabled} onClick={() => setInviting(!inviting)}>
            Add new user
          </button>
        </div>
      </div>
      {inviting && (
        <div class="team-form" data-part="invite-row">
          <input class="field" placeholder="Invite by email" value={address} onInput={(e) => setAddress(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && void sendInvite()} />
          <button type="button" class="primary" disabled={disabled} onClick={() => void sendInvite()}>
            {busy === "invite" ? "Inviting…" : "Send invite"}
          </button>
        </div>
      )}
      <div class="tabs team-tabs" role="tablist">
        <button type="button" role="tab" data-tab="members" class={tab === "members" ? "tab active" : "tab"} aria-selected={tab === "members"} onClick={() => setTab("members")}>
          {`Team members (${team.members.length})`}
        </button>
        <button type="button" role="tab" data-tab="invited" class={tab === "invited" ? "tab active" : "tab"} aria-selected={tab === "invited"} onClick={() => setTab("invited")}>
          {`Invited (${team.invites.length})`}
        </button>
      </div>
      {errorLine}
      <p class="owner-line" data-part="owner">
        <span class="muted">Owner</span> <span>{owner ? owner.email || owner.uid : ""}</span>
      </p>
      {tab === "members" ? (
        <div data-part="members">
          <p class="muted">{`${plural(team.members.length, "member")} · access levels shown per row`}</p>
          {team.members.length === 0 ? (
            <p class="muted">No members yet.</p>
          ) : (
            <table class="team-table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Status</th>
                  <th>Access</th>
                </tr>
              </thead>
              <tbody>
                {membersInOrder(team.members).map((m) => {
                  const mine = me !== null && m.email !== "" && m.email === me.email;
                  return (
                    <tr data-uid={m.uid}>
                      <td>
                        <div class="member-name">{memberName(m, me)}</div>
                        <div class="muted">{m.email || m.uid}</div>
                      </td>
                      <td>{mine ? "You" : "Active"}</td>
                      <td>
                        <span class="role-badge">{roleLabel(m.role)}</span>
                        {manage && m.role !== "owner" && !mine && (
                          <button type="button" class="row-x" title="Remove member (revokes their access)" disabled={disabled} onClick={() => void act("other", async () => void (await call("remove_member", { orgId: org.orgId, uid: m.uid })))}>
                            ✕
                          </button>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      ) : (
        <div data-part="invited">
          <p class="muted">{plural(team.invites.length, "pending invitation")}</p>
          {team.invites.length === 0 ? (
            <p class="muted">No pending invites. Use “Add new user” to invite someone.</p>
          ) : (
            <table class="team-table">
              <thead>
                <tr>
                  <th>Email</th>
                  <th>Invited</th>
                  <th>Access</th>
                </tr>
              </thead>
              <tbody>
                {team.invites.map((i) => (
                  <tr data-email={i.email}>
                    <td>
                      {editing?.old === i.email ? (
                        <input
                          class="field invite-edit"
                          value={editing.value}
                          ref={(el) => el?.focus()}
                          onInput={(e) => setEditing({ old: i.email, value: e.currentTarget.value })}
                          onKeyDown={(e) => {
                            if (e.key === "Enter") saveEdit();
                            else if (e.key === "Escape") setEditing(null);
                          }}
                          onBlur={saveEdit}
                        />
                      ) : (
                        <div class="invite-email">{i.email}</div>
                      )}
                      {i.invitedBy !== "" && <div class="muted">{`by ${i.invitedBy}`}</div>}
                    </td>
                    <td>{inviteTime(i.createdAt)}</td>
                    <td>
                      <span class="role-badge">{roleLabel(i.role)}</span>
                      {manage && (
                        <>
                          <button type="button" class="row-x" title="Edit email" disabled={disabled} onClick={() => setEditing({ old: i.email, value: i.email })}>
                            ✎
                          </button>
                          <button type="button" class="row-x" title="Delete invitation (revokes access)" disabled={disabled} onClick={() => void act("other", async () => void (await call("delete_invite", { orgId: org.orgId, email: i.email })))}>
                            ✕
                          </button>
                        </>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
    </div>
  );
}

// ---- Data & Sync

function Data({ prefs, signedIn, set }: { prefs: DataPrefs; signedIn: boolean; set: (d: DataPrefs) => void }) {
  const [diagnosis, setDiagnosis] = useState<unknown>("checking");
  const [syncing, setSyncing] = useState(false);
  const [syncStatus, setSyncStatus] = useState("");
  const check = () => {
    setDiagnosis("checking");
    call("diagnose").then(setDiagnosis, () => setDiagnosis(null));
  };
  useLayoutEffect(() => {
    check();
    const stop = new AbortController();
    void on("sync:done", () => {
      setSyncing(false);
      setSyncStatus("Synced just now");
    }, stop.signal);
    void on("sync:error", (p) => {
      setSyncing(false);
      setSyncStatus(`Sync failed: ${p}`);
    }, stop.signal);
    return () => stop.abort();
  }, []);
  const status = statusLine(diagnosis);
  const cloud = prefs.storageMode === "cloud";
  return (
    <div class="panel-body" data-part="data">
      <p class="muted">Your dictations, dictionary and snippets live on this Mac. Choose whether they stay local or sync to your CorvoLin account.</p>
      <div class={`status-line ${status.tone}`} data-part="status" data-tone={status.tone}>
        <span class="status-dot" aria-hidden="true" />
        <span class="status-text">{status.text}</span>
        <button type="button" title="Re-check" aria-label="Re-check" disabled={diagnosis === "checking"} onClick={check}>
          {diagnosis === "checking" ? "…" : "↻"}
        </button>
      </div>
      <div class="storage-choices">
        <button type="button" class={cloud ? "storage-choice" : "storage-choice active"} data-mode="local" aria-pressed={!cloud} onClick={() => set({ ...prefs, storageMode: "local" })}>
          <b>Local (secured)</b>
          <span>Data never leaves this device. Nothing is uploaded.</span>
        </button>
        <button type="button" class={cloud ? "storage-choice active" : "storage-choice"} data-mode="cloud" aria-pressed={cloud} onClick={() => set({ ...prefs, storageMode: "cloud" })}>
          <b>Cloud sync</b>
          <span>{`Sync across devices and share your dictionary & snippets with your team (Collaboration / Team Members).${cloud && !signedIn ? " Sign in to start syncing." : ""}`}</span>
        </button>
      </div>
      {cloud && (
        <div class="sync-switches">
          <Switch label="Sync dictionary" on={prefs.syncDictionary} onChange={(v) => set({ ...prefs, syncDictionary: v })} />
          <Switch label="Sync snippets" on={prefs.syncSnippets} onChange={(v) => set({ ...prefs, syncSnippets: v })} />
          <div>
            <Switch label="Sync history" on={prefs.syncHistory} onChange={(v) => set({ ...prefs, syncHistory: v })} />
            <p class="muted small">History is your verbatim speech — off by default.</p>
          </div>
          <div class="setting" data-setting="sync-now">
            <div class="setting-text">
              <h4>Sync now</h4>
              <p class="sync-status">{syncStatus}</p>
            </div>
            <button type="button" data-action="sync-now" disabled={syncing || !signedIn} onClick={() => {
              setSyncing(true);
              setSyncStatus("Syncing…");
              call("sync_now").catch(() => setSyncing(false));
            }}>
              {syncing ? "Syncing…" : "Sync now"}
            </button>
          </div>
        </div>
      )}
      <Item title="Lock data on sign-out" text="Hide your history, dictionary and snippets until you sign back in. Recommended on shared Macs." part="lock">
        <Switch label="Lock data on sign-out" part="lock-switch" quiet on={prefs.lockOnSignout} onChange={(v) => set({ ...prefs, lockOnSignout: v })} />
      </Item>
    </div>
  );
}
