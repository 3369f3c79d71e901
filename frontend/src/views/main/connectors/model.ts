// The connectors view without a page: the layer switch, the list, health
// checks, availability, the notice and the four dialogs. Answers that arrive
// after the view (or the dialog they belong to) has gone are dropped. Secrets
// typed into the connect dialog live only in that dialog's state and go with it.

import type { Clock, TimerHandle } from "../../../clock";
import type { Call } from "../../../bridge/commands";
import type { EventName, PayloadOf } from "../../../bridge/events";
import { obj } from "../../../bridge/read";
import type { SharedStores } from "../../../shared";
import { Store } from "../../../store";
import {
  adminMessage,
  connectOutcome,
  readAvailability,
  readConnectors,
  readCredentialStore,
  readHealth,
  readTools,
  secretsFilled,
  type Connector,
  type CredentialStore,
  type Health,
  type OAuthAvailability,
  type Tool,
} from "./rules";
import { T } from "./texts";

export const COPIED_MS = 2000;

export interface Notice {
  tone: "ok" | "bad";
  text: string;
}

export interface ConnectDialog {
  kind: "connect";
  id: string;
  avail: OAuthAvailability | null;
  store: CredentialStore | null;
  secrets: Record<string, string>;
  signingIn: boolean;
  busy: boolean;
  error: string;
  waiting: boolean;
}
export interface ConfigureDialog {
  kind: "configure";
  id: string;
  values: Record<string, string>;
  busy: boolean;
  error: string;
}
export interface ToolsDialog {
  kind: "tools";
  id: string;
  tools: Tool[] | null;
  error: string;
  query: string;
}
export interface DisconnectDialog {
  kind: "disconnect";
  id: string;
}
export type Dialog = ConnectDialog | ConfigureDialog | ToolsDialog | DisconnectDialog;

export interface ConnState {
  /** null until the settings have been read. */
  on: boolean | null;
  connectors: Connector[];
  health: Record<string, Health>;
  checking: Record<string, boolean>;
  avail: Record<string, OAuthAvailability>;
  notice: Notice | null;
  dialog: Dialog | null;
  /** Which copy button reads "Copied": "value" or "message". */
  copied: string | null;
}

export interface ConnDeps {
  clock: Clock;
  call: Call;
  on<E extends EventName>(name: E, handler: (payload: PayloadOf<E>) => void, signal: AbortSignal): Promise<unknown>;
  stores: SharedStores;
  copy(text: string): Promise<unknown>;
}

const errText = (e: unknown): string =>
  typeof e === "string" ? e : e instanceof Error ? e.message : typeof obj(e).message === "string" ? String(obj(e).message) : String(e);

export class ConnectorsController {
  readonly store = new Store<ConnState>({
    on: null,
    connectors: [],
    health: {},
    checking: {},
    avail: {},
    notice: null,
    dialog: null,
    copied: null,
  });
  private abort: AbortController | null = null;
  private dialogSeq = 0;
  private listSeq = 0;
  private copiedTimer: TimerHandle | null = null;

  constructor(private readonly deps: ConnDeps) {}

  get state(): ConnState {
    return this.store.get();
  }

  private alive(): boolean {
    return this.abort !== null && !this.abort.signal.aborted;
  }

  private patch(p: Partial<ConnState>): void {
    this.store.update((s) => ({ ...s, ...p }));
  }

  start(): void {
    this.abort = new AbortController();
    void this.deps.on("connector:oauth", (p) => this.onOAuth(p), this.abort.signal);
    void this.load();
  }

  stop(): void {
    this.abort?.abort();
    this.abort = null;
    if (this.copiedTimer !== null) this.deps.clock.clearTimeout(this.copiedTimer);
    this.copiedTimer = null;
    this.patch({ dialog: null });
  }

  private async load(): Promise<void> {
    let on = false;
    try {
      const settings = await this.deps.call("get_settings");
      if (!this.alive()) return;
      this.deps.stores.settings.set(settings);
      on = obj(obj(settings).voice).connectors === true;
    } catch {
      if (!this.alive()) return;
    }
    this.patch({ on });
    await this.reload();
  }

  /** Reads the list again; with the layer on, checks and asks availability. */
  async reload(): Promise<void> {
    const seq = ++this.listSeq;
    let connectors: Connector[];
    try {
      connectors = readConnectors(await this.deps.call("connector_list"));
    } catch {
      return;
    }
    if (!this.alive() || seq !== this.listSeq) return;
    this.patch({ connectors });
    if (this.state.on !== true) return;
    for (const c of connectors) {
      if (c.configured) void this.check(c.id);
      void this.deps.call("connector_oauth_availability", { id: c.id }).then(
        (a) => {
          if (this.alive()) this.patch({ avail: { ...this.state.avail, [c.id]: readAvailability(a) } });
        },
        () => {},
      );
    }
  }

  async check(id: string): Promise<void> {
    this.patch({ checking: { ...this.state.checking, [id]: true } });
    let h: Health;
    try {
      h = readHealth(await this.deps.call("connector_health", { id }));
    } catch (e) {
      h = { state: "disabled", tools: 0, reason: errText(e) };
    }
    if (!this.alive()) return;
    this.patch({ health: { ...this.state.health, [id]: h }, checking: { ...this.state.checking, [id]: false } });
  }

  async setLayer(on: boolean): Promise<void> {
    this.patch({ on });
    try {
      const settings = obj(await this.deps.call("get_settings"));
      if (!this.alive()) return;
      const next = { ...settings, voice: { ...obj(settings.voice), connectors: on } };
      await this.deps.call("set_settings", { settings: next });
      if (this.alive()) this.deps.stores.settings.set(next);
    } catch {
      // The switch shows the wish; the next load shows what was kept.
    }
    if (this.alive()) await this.reload();
  }

  dismissNotice(): void {
    this.patch({ notice: null });
  }

  private connector(id: string): Connector | undefined {
    return this.state.connectors.find((c) => c.id === id);
  }

  private onOAuth(p: PayloadOf<"connector:oauth">): void {
    if (!this.alive()) return;
    const text = p.ok ? T.notice.oauthOk(p.connector) : p.message || T.notice.oauthBad(p.connector);
    this.closeDialog();
    this.patch({ notice: { tone: p.ok ? "ok" : "bad", text } });
    void this.reload().then(() => (this.alive() && p.connector ? this.check(p.connector) : undefined));
  }

  // ---- dialogs

  closeDialog(): void {
    this.dialogSeq++;
    this.patch({ dialog: null, copied: null });
  }

  private openDialog(d: Dialog): number {
    const seq = ++this.dialogSeq;
    this.patch({ dialog: d, copied: null });
    return seq;
  }

  /** Changes the open dialog when it is still the one `seq` opened. */
  private patchDialog<D extends Dialog>(seq: number, change: (d: D) => D): void {
    if (!this.alive() || seq !== this.dialogSeq || !this.state.dialog) return;
    this.patch({ dialog: change(this.state.dialog as D) });
  }

  openConnect(id: string): void {
    const seq = this.openDialog({
      kind: "connect",
      id,
      avail: null,
      store: null,
      secrets: {},
      signingIn: false,
      busy: false,
      error: "",
      waiting: false,
    });
    this.deps.call("connector_oauth_availability", { id }).then(
      (a) => this.patchDialog<ConnectDialog>(seq, (d) => ({ ...d, avail: readAvailability(a) })),
      () => {},
    );
    this.deps.call("connector_credential_store").then(
      (s) => this.patchDialog<ConnectDialog>(seq, (d) => ({ ...d, store: readCredentialStore(s) })),
      () => {},
    );
  }

  setSecret(field: string, value: string): void {
    const d = this.state.dialog;
    if (d?.kind !== "connect") return;
    this.patch({ dialog: { ...d, secrets: { ...d.secrets, [field]: value } } });
  }

  canConnect(): boolean {
    const d = this.state.dialog;
    if (d?.kind !== "connect" || d.busy) return false;
    const c = this.connector(d.id);
    return c !== undefined && secretsFilled(c, d.secrets);
  }

  async signIn(): Promise<void> {
    const d = this.state.dialog;
    if (d?.kind !== "connect" || d.signingIn) return;
    const seq = this.dialogSeq;
    this.patchDialog<ConnectDialog>(seq, (x) => ({ ...x, signingIn: true, error: "" }));
    try {
      await this.deps.call("connector_oauth_start", { id: d.id });
      this.patchDialog<ConnectDialog>(seq, (x) => ({ ...x, signingIn: false, waiting: true }));
    } catch (e) {
      this.patchDialog<ConnectDialog>(seq, (x) => ({ ...x, signingIn: false, error: errText(e) }));
    }
  }

  useToken(): void {
    const d = this.state.dialog;
    if (d?.kind === "connect") this.patch({ dialog: { ...d, waiting: false } });
  }

  async connect(): Promise<void> {
    const d = this.state.dialog;
    if (d?.kind !== "connect" || !this.canConnect()) return;
    const c = this.connector(d.id)!;
    const seq = this.dialogSeq;
    const secrets: Record<string, string> = {};
    for (const s of c.requiredSecrets) secrets[s.field] = d.secrets[s.field] ?? "";
    this.patchDialog<ConnectDialog>(seq, (x) => ({ ...x, busy: true, error: "" }));
    let outcome: ReturnType<typeof connectOutcome>;
    try {
      outcome = connectOutcome(c.name, readHealth(await this.deps.call("connector_connect", { id: c.id, secrets })));
    } catch (e) {
      outcome = { done: false, error: errText(e) };
    }
    if (!this.alive() || seq !== this.dialogSeq) return;
    if (outcome.done) {
      this.closeDialog();
      this.patch({ notice: { tone: "ok", text: outcome.notice } });
      await this.reload();
      if (this.alive()) await this.check(c.id);
    } else {
      const error = outcome.error;
      this.patchDialog<ConnectDialog>(seq, (x) => ({ ...x, busy: false, error }));
    }
  }

  copy(which: "value" | "message"): void {
    const d = this.state.dialog;
    if (d?.kind !== "connect") return;
    const c = this.connector(d.id);
    if (!c?.adminSetup) return;
    const text = which === "value" ? c.adminSetup.value : adminMessage(c.name, c.adminSetup);
    void this.deps.copy(text).catch(() => {});
    if (this.copiedTimer !== null) this.deps.clock.clearTimeout(this.copiedTimer);
    this.patch({ copied: which });
    this.copiedTimer = this.deps.clock.setTimeout(() => {
      this.copiedTimer = null;
      this.patch({ copied: null });
    }, COPIED_MS);
  }

  openConfigure(id: string): void {
    const c = this.connector(id);
    if (!c) return;
    const values: Record<string, string> = {};
    for (const f of c.configFields) values[f.field] = c.config[f.field] ?? "";
    this.openDialog({ kind: "configure", id, values, busy: false, error: "" });
  }

  setValue(field: string, value: string): void {
    const d = this.state.dialog;
    if (d?.kind === "configure") this.patch({ dialog: { ...d, values: { ...d.values, [field]: value } } });
  }

  async save(): Promise<void> {
    const d = this.state.dialog;
    if (d?.kind !== "configure" || d.busy) return;
    const c = this.connector(d.id);
    const seq = this.dialogSeq;
    this.patchDialog<ConfigureDialog>(seq, (x) => ({ ...x, busy: true, error: "" }));
    try {
      await this.deps.call("connector_set_config", { id: d.id, values: d.values });
    } catch (e) {
      this.patchDialog<ConfigureDialog>(seq, (x) => ({ ...x, busy: false, error: errText(e) }));
      return;
    }
    if (!this.alive() || seq !== this.dialogSeq) return;
    this.closeDialog();
    this.patch({ notice: { tone: "ok", text: T.notice.saved(c?.name ?? d.id) } });
    await this.reload();
  }

  openTools(id: string): void {
    const seq = this.openDialog({ kind: "tools", id, tools: null, error: "", query: "" });
    this.deps.call("connector_tools", { id }).then(
      (t) => this.patchDialog<ToolsDialog>(seq, (d) => ({ ...d, tools: readTools(t) })),
      (e) => this.patchDialog<ToolsDialog>(seq, (d) => ({ ...d, error: errText(e) })),
    );
  }

  setQuery(query: string): void {
    const d = this.state.dialog;
    if (d?.kind === "tools") this.patch({ dialog: { ...d, query } });
  }

  askDisconnect(id: string): void {
    this.openDialog({ kind: "disconnect", id });
  }

  async disconnect(): Promise<void> {
    const d = this.state.dialog;
    if (d?.kind !== "disconnect") return;
    const name = this.connector(d.id)?.name ?? d.id;
    this.closeDialog();
    try {
      await this.deps.call("connector_disconnect", { id: d.id });
    } catch (e) {
      if (this.alive()) this.patch({ notice: { tone: "bad", text: errText(e) } });
      return;
    }
    if (!this.alive()) return;
    this.patch({
      health: { ...this.state.health, [d.id]: { state: "not_configured", tools: 0, reason: "" } },
      notice: { tone: "ok", text: T.notice.disconnected(name) },
    });
    await this.reload();
  }
}
