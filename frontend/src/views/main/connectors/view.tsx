// The Connectors section: the layer switch, one card per connector, and the
// connect, configure, tools and disconnect dialogs. Every text from the
// program or a server is shown as text.

import "./connectors.css";

import { useLayoutEffect, useMemo } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { on } from "../../../bridge/events";
import { systemClock } from "../../../clock";
import { useStore } from "../../../store";
import type { SectionProps } from "../sections";
import { ConnectorMark } from "./marks";
import { ConnectorsController, type ConfigureDialog, type ConnState, type ConnectDialog, type ToolsDialog } from "./model";
import {
  RISK,
  SEARCH_ABOVE,
  cardButtons,
  cardState,
  groupTools,
  recommendedEmpty,
  searchTools,
  showsReason,
  statusOf,
  toolBadges,
  type Connector,
} from "./rules";
import { T } from "./texts";

export default function ConnectorsView({ stores }: SectionProps) {
  const c = useMemo(
    () =>
      new ConnectorsController({
        clock: systemClock,
        call,
        on,
        stores,
        copy: (text) => navigator.clipboard.writeText(text),
      }),
    [],
  );
  useLayoutEffect(() => {
    c.start();
    return () => c.stop();
  }, []);
  const s = useStore(c.store);
  if (s.on === null) return <section class="connectors" data-part="connectors" />;
  if (!s.on)
    return (
      <section class="connectors" data-part="connectors">
        <h1 class="conn-heading">{T.heading}</h1>
        <div class="conn-off" data-part="conn-off">
          <p class="conn-off-lead">
            {T.off.leadBefore}
            <em>{T.off.leadEm}</em>
            {T.off.leadAfter}
          </p>
          <p>{T.off.body}</p>
          <p>{T.off.safety}</p>
          <button type="button" class="button primary" onClick={() => void c.setLayer(true)}>
            {T.off.turnOn}
          </button>
        </div>
      </section>
    );
  return (
    <section class="connectors" data-part="connectors">
      <div class="conn-head">
        <h1 class="conn-heading">{T.heading}</h1>
        <label class="conn-switch" title={T.enabledTip}>
          <input type="checkbox" role="switch" checked onChange={() => void c.setLayer(false)} />
          <span>{T.enabled}</span>
        </label>
      </div>
      {s.notice && (
        <div class={`conn-notice ${s.notice.tone}`} data-part="conn-notice">
          <span>{s.notice.text}</span>
          <button type="button" class="conn-notice-close" aria-label={T.dismiss} onClick={() => c.dismissNotice()}>
            {T.closeMark}
          </button>
        </div>
      )}
      <div class="conn-cards">
        {s.connectors.map((x) => (
          <Card key={x.id} c={c} s={s} x={x} />
        ))}
      </div>
      <Dialogs c={c} s={s} />
    </section>
  );
}

function Card({ c, s, x }: { c: ConnectorsController; s: ConnState; x: Connector }) {
  const avail = s.avail[x.id];
  const st = cardState(x, avail, s.health[x.id]);
  const status = statusOf(st.shown, s.checking[x.id] === true);
  const risk = RISK[x.maxRisk];
  return (
    <div class="conn-card" data-connector={x.id}>
      <div class="conn-card-head">
        <ConnectorMark id={x.id} />
        <div class="conn-card-title">
          <span class="conn-name">{x.name}</span>
          <span class={`conn-status ${status.tone}`} data-part="status" data-tone={status.tone}>
            {status.text}
          </span>
        </div>
        {st.comingSoon && x.unavailable === null && <span class="conn-badge">{T.comingSoon}</span>}
      </div>
      <p class="conn-desc">{x.description}</p>
      {x.configured && recommendedEmpty(x) && (
        <p class="conn-hint" data-part="recommended-hint">
          {T.recommendedHint(x.name)}
        </p>
      )}
      {showsReason(st.shown) && st.shown!.reason !== "" && (
        <p class="conn-reason" data-part="reason">
          {st.shown!.reason}
        </p>
      )}
      {x.scopes.length > 0 && (
        <div class="conn-scopes">
          {x.scopes.map((sc) => (
            <span class="conn-chip">{sc}</span>
          ))}
        </div>
      )}
      {st.signInNotSetUp && avail && avail.reason !== "" && (
        <p class="conn-reason" data-part="signin-reason">
          {avail.reason}
        </p>
      )}
      <p class="conn-risk" data-risk={x.maxRisk}>
        <strong>{risk.label}</strong> {risk.line}
      </p>
      <div class="conn-buttons">
        {cardButtons(x, st).map((b) => {
          switch (b.kind) {
            case "configure":
              return (
                <button type="button" class={b.highlighted ? "button primary" : "button"} onClick={() => c.openConfigure(x.id)}>
                  {T.configure}
                </button>
              );
            case "tools":
              return (
                <button type="button" class="button" onClick={() => c.openTools(x.id)}>
                  {T.whatItCanDo}
                </button>
              );
            case "recheck":
              return (
                <button type="button" class="button" onClick={() => void c.check(x.id)}>
                  {T.recheck}
                </button>
              );
            case "disconnect":
              return (
                <button type="button" class="button" onClick={() => c.askDisconnect(x.id)}>
                  {T.disconnect}
                </button>
              );
            case "connect":
              return (
                <button type="button" class="button primary" disabled={b.disabled} onClick={() => c.openConnect(x.id)}>
                  {b.label}
                </button>
              );
          }
        })}
      </div>
    </div>
  );
}

function Frame({ c, title, part, children }: { c: ConnectorsController; title: string; part: string; children: preact.ComponentChildren }) {
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && c.closeDialog()}>
      <div class="dialog conn-dialog" role="dialog" aria-label={title} data-part={part}>
        <button type="button" class="dialog-close" aria-label={T.close} onClick={() => c.closeDialog()}>
          {T.closeMark}
        </button>
        <h2 class="dialog-title">{title}</h2>
        {children}
      </div>
    </div>
  );
}

function Dialogs({ c, s }: { c: ConnectorsController; s: ConnState }) {
  const d = s.dialog;
  if (!d) return null;
  const x = s.connectors.find((k) => k.id === d.id);
  if (!x) return null;
  switch (d.kind) {
    case "disconnect":
      return (
        <Frame c={c} title={T.confirmDisconnect.title(x.name)} part="disconnect-dialog">
          <p>{T.confirmDisconnect.body}</p>
          <p>{T.confirmDisconnect.note(x.name)}</p>
          <div class="dialog-buttons">
            <button type="button" class="button" onClick={() => c.closeDialog()}>
              {T.cancel}
            </button>
            <button type="button" class="button primary" onClick={() => void c.disconnect()}>
              {T.disconnect}
            </button>
          </div>
        </Frame>
      );
    case "connect":
      return <Connect c={c} s={s} d={d} x={x} />;
    case "configure":
      return <Configure c={c} d={d} x={x} />;
    case "tools":
      return <Tools c={c} d={d} x={x} />;
  }
}

function Admin({ c, s, x }: { c: ConnectorsController; s: ConnState; x: Connector }) {
  const a = x.adminSetup!;
  return (
    <div class="conn-admin" data-part="admin">
      <p>{a.summary}</p>
      <div class="conn-admin-row">
        <span>{a.valueLabel}</span> <code>{a.value}</code>
        <button type="button" class="button" data-part="copy-value" onClick={() => c.copy("value")}>
          {s.copied === "value" ? T.admin.copied : T.admin.copy}
        </button>
      </div>
      <div class="conn-admin-row">
        <span>{T.admin.whereItGoes}</span> <code>{a.location}</code>
      </div>
      <button type="button" class="button" data-part="copy-message" onClick={() => c.copy("message")}>
        {s.copied === "message" ? T.admin.copied : T.admin.copyMessage}
      </button>
      <a
        href={a.docs}
        class="conn-link"
        onClick={(e) => {
          e.preventDefault();
          void call("open_external", { url: a.docs }).catch(() => {});
        }}
      >
        {T.admin.docs}
      </a>
      <p>{T.admin.already}</p>
    </div>
  );
}

function Connect({ c, s, d, x }: { c: ConnectorsController; s: ConnState; d: ConnectDialog; x: Connector }) {
  const signIn = d.avail !== null && d.avail.available && d.avail.flow !== "none";
  if (d.waiting)
    return (
      <Frame c={c} title={T.connect(x.name)} part="connect-dialog">
        <p data-part="waiting">
          {T.connectDialog.waitBefore}
          <strong>{x.name}</strong>
          {T.connectDialog.waitAfter}
        </p>
        <p>{T.connectDialog.waitBody}</p>
        {x.adminSetup && <p>{T.connectDialog.waitAdmin}</p>}
        <div class="dialog-buttons">
          <button type="button" class="button" onClick={() => c.closeDialog()}>
            {T.close}
          </button>
          <button type="button" class="button primary" onClick={() => c.useToken()}>
            {T.connectDialog.useToken}
          </button>
        </div>
      </Frame>
    );
  return (
    <Frame c={c} title={T.connect(x.name)} part="connect-dialog">
      {x.adminSetup && <Admin c={c} s={s} x={x} />}
      {signIn && (
        <>
          <button type="button" class="button primary" disabled={d.signingIn} onClick={() => void c.signIn()}>
            {d.signingIn ? T.connectDialog.opening : T.connectDialog.signIn(x.name)}
          </button>
          <div class="conn-divider">{T.connectDialog.divider}</div>
        </>
      )}
      {d.avail !== null && !d.avail.available && d.avail.reason !== "" && (
        <p class="conn-warning">{d.avail.reason}</p>
      )}
      {x.requiredSecrets.map((f) => (
        <label class="conn-field">
          <span>{f.label}</span>
          <input
            type="password"
            name={`secret-${f.field}`}
            autocomplete="off"
            spellcheck={false}
            autocapitalize="off"
            value={d.secrets[f.field] ?? ""}
            onInput={(e) => c.setSecret(f.field, (e.target as HTMLInputElement).value)}
          />
          {f.hint && <small>{f.hint}</small>}
        </label>
      ))}
      {signIn && <p class="conn-note">{T.connectDialog.signInNote(x.name)}</p>}
      {d.store?.backend === "file" ? (
        <p class="conn-note" data-part="store-note">
          <strong>{T.connectDialog.fileBold}</strong>
          {T.connectDialog.fileRest(d.store.reason)}
        </p>
      ) : (
        <p class="conn-note" data-part="store-note">
          {T.connectDialog.keychain}
        </p>
      )}
      {d.error && (
        <p class="conn-error" data-part="connect-error">
          {d.error}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={() => c.closeDialog()}>
          {T.cancel}
        </button>
        <button type="button" class="button primary" disabled={!c.canConnect()} onClick={() => void c.connect()}>
          {d.busy ? T.connectDialog.checking : T.connectDialog.connect}
        </button>
      </div>
    </Frame>
  );
}

function Configure({ c, d, x }: { c: ConnectorsController; d: ConfigureDialog; x: Connector }) {
  return (
    <Frame c={c} title={T.configureDialog.title(x.name)} part="configure-dialog">
      <p class="conn-note">{T.configureDialog.note}</p>
      {x.configFields.map((f) => (
        <label class="conn-field">
          <span>
            {f.label}
            {f.recommended && <em class="conn-recommended"> {T.configureDialog.recommended}</em>}
          </span>
          <input
            type="text"
            name={`config-${f.field}`}
            placeholder={f.placeholder}
            value={d.values[f.field] ?? ""}
            onInput={(e) => c.setValue(f.field, (e.target as HTMLInputElement).value)}
          />
          {f.hint && <small>{f.hint}</small>}
        </label>
      ))}
      {d.error && <p class="conn-error">{d.error}</p>}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={() => c.closeDialog()}>
          {T.cancel}
        </button>
        <button type="button" class="button primary" disabled={d.busy} onClick={() => void c.save()}>
          {d.busy ? T.configureDialog.saving : T.configureDialog.save}
        </button>
      </div>
    </Frame>
  );
}

function Tools({ c, d, x }: { c: ConnectorsController; d: ToolsDialog; x: Connector }) {
  const shown = d.tools ? searchTools(d.tools, d.query) : [];
  return (
    <Frame c={c} title={T.tools.title(x.name)} part="tools-dialog">
      <p class="conn-note">{T.tools.note}</p>
      {d.error ? (
        <p class="conn-error">{d.error}</p>
      ) : d.tools === null ? (
        <p>{T.tools.loading}</p>
      ) : (
        <>
          {d.tools.length > SEARCH_ABOVE && (
            <input
              type="search"
              class="conn-search"
              placeholder={T.tools.search}
              value={d.query}
              onInput={(e) => c.setQuery((e.target as HTMLInputElement).value)}
            />
          )}
          {groupTools(shown).map((g) => (
            <div class="conn-group" data-risk={g.risk}>
              <div class="conn-group-head">
                <strong>{RISK[g.risk].label}</strong> <span>{RISK[g.risk].line}</span>{" "}
                <span class="conn-count">{g.tools.length}</span>
              </div>
              {g.tools.map((t) => (
                <div class="conn-tool" data-tool={t.name}>
                  <span class="conn-tool-name">{t.name}</span>
                  {toolBadges(t).map((b) => (
                    <span class="conn-chip" title={b.tip}>
                      {b.text}
                    </span>
                  ))}
                  {t.description && <p class="conn-tool-desc">{t.description}</p>}
                </div>
              ))}
            </div>
          ))}
        </>
      )}
    </Frame>
  );
}
