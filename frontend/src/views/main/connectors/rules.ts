// The connectors view's rules without a page: reading the program's replies,
// the state a card shows, its texts, tones and buttons, risk names, the admin
// message and the tools dialog's grouping and search.

import { isObj, list, num, obj, text } from "../../../bridge/read";
import { T } from "./texts";

export type Risk = "read" | "low" | "medium" | "high";
export const RISKS_HIGH_FIRST: readonly Risk[] = ["high", "medium", "low", "read"];

export const RISK: Record<Risk, { label: string; line: string }> = {
  read: { label: "Read only", line: "Looks at your data. Changes nothing." },
  low: { label: "Reversible", line: "Makes changes you can undo — comments, labels, drafts." },
  medium: { label: "Visible writes", line: "Posts or creates things other people will see." },
  high: { label: "Destructive", line: "Can delete or merge things that cannot be brought back." },
};

const readRisk = (v: unknown): Risk => (v === "low" || v === "medium" || v === "high" ? v : "read");

export interface ConfigField {
  field: string;
  label: string;
  placeholder: string;
  hint: string;
  recommended: boolean;
}
export interface SecretField {
  field: string;
  label: string;
  hint: string;
}
export interface AdminSetup {
  summary: string;
  valueLabel: string;
  value: string;
  location: string;
  docs: string;
}
export interface Connector {
  id: string;
  name: string;
  description: string;
  configured: boolean;
  availability: string;
  unavailable: string | null;
  scopes: string[];
  maxRisk: Risk;
  configFields: ConfigField[];
  config: Record<string, string>;
  requiredSecrets: SecretField[];
  adminSetup: AdminSetup | null;
}

export function readConnector(v: unknown): Connector | null {
  const o = obj(v);
  const id = text(o.id);
  if (!id) return null;
  const config: Record<string, string> = {};
  for (const [k, val] of Object.entries(obj(o.config))) if (typeof val === "string") config[k] = val;
  const a = o.admin_setup;
  return {
    id,
    name: text(o.name) || id,
    description: text(o.description),
    configured: o.configured === true,
    availability: text(o.availability),
    unavailable: typeof o.unavailable === "string" && o.unavailable !== "" ? o.unavailable : null,
    scopes: list(o.scopes).filter((s): s is string => typeof s === "string"),
    maxRisk: readRisk(o.max_risk),
    configFields: list(o.config_fields)
      .map(obj)
      .filter((f) => text(f.field) !== "")
      .map((f) => ({
        field: text(f.field),
        label: text(f.label),
        placeholder: text(f.placeholder),
        hint: text(f.hint),
        recommended: f.recommended === true,
      })),
    config,
    requiredSecrets: list(o.required_secrets)
      .map(obj)
      .filter((f) => text(f.field) !== "")
      .map((f) => ({ field: text(f.field), label: text(f.label), hint: text(f.hint) })),
    adminSetup: isObj(a)
      ? {
          summary: text(a.summary),
          valueLabel: text(a.value_label),
          value: text(a.value),
          location: text(a.location),
          docs: text(a.docs),
        }
      : null,
  };
}

export const readConnectors = (v: unknown): Connector[] =>
  list(v)
    .map(readConnector)
    .filter((c): c is Connector => c !== null);

export type HealthState =
  | "ready"
  | "not_configured"
  | "needs_auth"
  | "unreachable"
  | "disabled"
  | "unavailable"
  | "coming_soon";

export interface Health {
  state: string;
  tools: number;
  reason: string;
}

export const readHealth = (v: unknown): Health => {
  const o = obj(v);
  return { state: text(o.state), tools: num(o.tools), reason: text(o.reason) };
};

export interface OAuthAvailability {
  available: boolean;
  flow: string;
  reason: string;
}

export const readAvailability = (v: unknown): OAuthAvailability => {
  const o = obj(v);
  return { available: o.available === true, flow: text(o.flow) || "none", reason: text(o.reason) };
};

export interface CredentialStore {
  backend: string;
  reason: string;
}

export const readCredentialStore = (v: unknown): CredentialStore => {
  const o = obj(v);
  return { backend: text(o.backend), reason: text(o.reason) };
};

export interface CardState {
  hasSignIn: boolean;
  comingSoon: boolean;
  signInNotSetUp: boolean;
  /** The health shown; null while none is known yet. */
  shown: Health | null;
}

/** What a card shows, from the descriptor, its availability (if known) and stored health. */
export function cardState(c: Connector, avail: OAuthAvailability | undefined, health: Health | undefined): CardState {
  const hasSignIn = avail !== undefined && avail.flow !== "none";
  const comingSoon = !hasSignIn && c.availability !== "verified";
  const signInNotSetUp = hasSignIn && !avail.available;
  let shown: Health | null;
  if (c.unavailable !== null) shown = { state: "unavailable", tools: 0, reason: c.unavailable };
  else if (comingSoon) shown = { state: "coming_soon", tools: 0, reason: "" };
  else if (c.configured) shown = health ?? null;
  else shown = { state: "not_configured", tools: 0, reason: "" };
  return { hasSignIn, comingSoon, signInNotSetUp, shown };
}

export type Tone = "ok" | "warn" | "neutral";

/** The status line of a card: null health or a running check reads "Checking…". */
export function statusOf(h: Health | null, checking: boolean): { text: string; tone: Tone } {
  if (checking || h === null) return { text: "Checking…", tone: "neutral" };
  switch (h.state) {
    case "ready":
      return { text: `Connected · ${h.tools} tools`, tone: "ok" };
    case "not_configured":
      return { text: "Not connected", tone: "neutral" };
    case "needs_auth":
      return { text: "Needs reconnecting", tone: "warn" };
    case "unreachable":
      return { text: "Can't reach it", tone: "warn" };
    case "disabled":
      return { text: "Turned off", tone: "neutral" };
    case "unavailable":
      return { text: "Unavailable", tone: "warn" };
    case "coming_soon":
      return { text: "Coming soon", tone: "neutral" };
    default:
      return { text: h.state, tone: "neutral" };
  }
}

const REASON_STATES = new Set(["needs_auth", "unreachable", "disabled", "unavailable"]);
export const showsReason = (h: Health | null): boolean => h !== null && REASON_STATES.has(h.state);

export const recommendedEmpty = (c: Connector): boolean =>
  c.configFields.some((f) => f.recommended && (c.config[f.field] ?? "").trim() === "");

export type CardButton =
  | { kind: "configure"; highlighted: boolean }
  | { kind: "tools" }
  | { kind: "recheck" }
  | { kind: "disconnect" }
  | { kind: "connect"; label: string; disabled: boolean };

export function cardButtons(c: Connector, s: CardState): CardButton[] {
  if (c.unavailable !== null || s.comingSoon) return c.configured ? [{ kind: "disconnect" }] : [];
  if (c.configured) {
    const out: CardButton[] = [];
    if (c.configFields.length > 0) out.push({ kind: "configure", highlighted: recommendedEmpty(c) });
    out.push({ kind: "tools" }, { kind: "recheck" }, { kind: "disconnect" });
    return out;
  }
  return s.signInNotSetUp
    ? [{ kind: "connect", label: T.connectNotSetUp(c.name), disabled: true }]
    : [{ kind: "connect", label: T.connect(c.name), disabled: false }];
}

/** What a connect reply leads to: a closing notice or a text kept in the dialog. */
export function connectOutcome(name: string, h: Health): { done: true; notice: string } | { done: false; error: string } {
  switch (h.state) {
    case "ready":
      return { done: true, notice: T.notice.connected(name, h.tools) };
    case "needs_auth":
      return { done: false, error: T.connectDialog.rejected(name, h.reason) };
    case "unreachable":
      return { done: false, error: T.connectDialog.unreachable(name, h.reason) };
    default:
      return { done: false, error: T.connectDialog.failed(name) };
  }
}

/** Every required secret filled with more than blanks. */
export const secretsFilled = (c: Connector, secrets: Record<string, string>): boolean =>
  c.requiredSecrets.every((s) => (secrets[s.field] ?? "").trim() !== "");

/** The message the user hands to the organisation's admin. */
export function adminMessage(name: string, a: AdminSetup): string {
  return [
    `Hi — I'd like to use CorvoLin with our ${name}.`,
    "",
    "It needs a one-time approval from an admin. Go to:",
    "",
    `    ${a.location}`,
    "",
    `${a.valueLabel}:`,
    "",
    `    ${a.value}`,
    "",
    `That covers everyone in the organisation, so it only has to be done once. Docs: ${a.docs}`,
  ].join("\n");
}

export interface Tool {
  name: string;
  description: string;
  risk: Risk;
  isReadOnly: boolean;
  idempotent: boolean;
  verification: { kind: string; pointer: string; tool: string } | null;
}

export function readTool(v: unknown): Tool {
  const o = obj(v);
  const ver = o.verification;
  return {
    name: text(o.name),
    description: text(o.description),
    risk: readRisk(o.risk),
    isReadOnly: o.is_read_only === true,
    idempotent: o.idempotent === true,
    verification: isObj(ver) ? { kind: text(ver.kind), pointer: text(ver.pointer), tool: text(ver.tool) } : null,
  };
}

export const readTools = (v: unknown): Tool[] => list(v).map(readTool);

export const SEARCH_ABOVE = 6;

/** Tools whose name or description holds `query`, letter case ignored. */
export function searchTools(tools: Tool[], query: string): Tool[] {
  const q = query.trim().toLowerCase();
  if (q === "") return tools;
  return tools.filter((t) => t.name.toLowerCase().includes(q) || t.description.toLowerCase().includes(q));
}

/** Groups high → read, empty groups left out, tools kept in their order. */
export function groupTools(tools: Tool[]): Array<{ risk: Risk; tools: Tool[] }> {
  return RISKS_HIGH_FIRST.map((risk) => ({ risk, tools: tools.filter((t) => t.risk === risk) })).filter(
    (g) => g.tools.length > 0,
  );
}

export interface Badge {
  text: string;
  tip?: string;
}

export function toolBadges(t: Tool): Badge[] {
  const out: Badge[] = [];
  if (t.isReadOnly) out.push({ text: T.tools.readOnly });
  if (t.verification)
    out.push({
      text: T.tools.verifiable,
      tip:
        t.verification.kind === "response_field"
          ? T.tools.proofTip(t.verification.pointer)
          : T.tools.confirmTip(t.verification.tool),
    });
  if (!t.isReadOnly && t.idempotent) out.push({ text: T.tools.safeToRetry, tip: T.tools.retryTip });
  return out;
}
