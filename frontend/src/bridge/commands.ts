// Every command the page calls, by name, with its arguments and what it
// answers. Views call commands only through `call`, so a misspelt name or a
// missing argument is a type error, and test/commands.test.ts checks the
// names against the program's command table.

import { invoke } from "../ipc";

export interface User {
  id: string;
  name: string;
  email: string;
  picture: string;
}

/** `history::HistoryEntry` as `get_history` lists it. */
export interface HistoryEntry {
  id: string;
  ts: number;
  raw: string;
  polished: string;
  app: string;
  profile: string;
  [key: string]: unknown;
}

type None = Record<string, never>;

/** name → [arguments, result]; `unknown` where the page reads the answer through a reader. */
export interface Commands {
  accept_invite: [{ orgId: string }, unknown];
  add_input_language: [{ code: string }, unknown];
  clear_overlay_hit_bounds: [None, unknown];
  complete_onboarding: [None, unknown];
  connector_connect: [{ id: string; secrets: Record<string, string> }, unknown];
  connector_credential_store: [None, unknown];
  connector_disconnect: [{ id: string }, unknown];
  connector_health: [{ id: string }, unknown];
  connector_list: [None, unknown];
  connector_oauth_availability: [{ id: string }, unknown];
  connector_oauth_start: [{ id: string }, unknown];
  connector_set_config: [{ id: string; values: Record<string, unknown> }, unknown];
  connector_tools: [{ id: string }, unknown];
  create_org: [{ name: string }, unknown];
  delete_history: [{ id: string }, unknown];
  delete_invite: [{ orgId: string; email: string }, unknown];
  diagnose: [None, unknown];
  dismiss_language_suggestion: [None, unknown];
  expand_pill: [{ expanded: boolean }, unknown];
  get_auth: [None, unknown];
  get_dictionary: [None, unknown];
  get_history: [None, unknown];
  get_languages: [None, unknown];
  get_settings: [None, unknown];
  get_snippets: [None, unknown];
  invite_member: [{ orgId: string; email: string }, unknown];
  keep_input_device: [{ declined: string; keep: boolean }, unknown];
  list_input_devices: [None, unknown];
  list_invites: [None, unknown];
  list_members: [{ orgId: string }, unknown];
  list_org_invites: [{ orgId: string }, unknown];
  list_orgs: [None, unknown];
  meeting_current: [None, unknown];
  meeting_open_notetaker: [None, unknown];
  meeting_pill_close: [None, unknown];
  meeting_set_detection: [{ enabled: boolean }, unknown];
  notes_current: [None, unknown];
  notes_delete: [{ id: string }, unknown];
  notes_get: [{ id: string }, unknown];
  notes_index: [None, unknown];
  notes_is_docked: [None, unknown];
  notes_name_speaker: [{ id: string; slot: number; personId: string; name: string }, unknown];
  notes_participants: [{ id: string }, unknown];
  notes_readiness: [None, unknown];
  notes_request_microphone: [None, unknown];
  notes_request_system_audio: [None, unknown];
  notes_set_paused: [{ paused: boolean }, unknown];
  notes_speakers: [{ id: string }, unknown];
  notes_start: [{ title: string }, unknown];
  notes_stop: [None, unknown];
  notes_undock: [None, unknown];
  onboarding_state: [None, unknown];
  open_external: [{ url: string }, unknown];
  open_microphone_settings: [None, unknown];
  open_system_audio_settings: [None, unknown];
  permission_status: [None, unknown];
  record_feedback: [{ value: string; text: string }, unknown];
  regenerate: [None, unknown];
  remove_member: [{ orgId: string; uid: string }, unknown];
  repolish_history: [{ id: string }, unknown];
  request_accessibility: [None, unknown];
  request_microphone: [None, unknown];
  set_clipboard_delay: [{ ms: number }, unknown];
  set_data_prefs: [
    {
      storageMode: string;
      lockOnSignout: boolean;
      syncDictionary: boolean;
      syncSnippets: boolean;
      syncHistory: boolean;
    },
    unknown,
  ];
  set_dictionary: [{ entries: unknown[]; base?: unknown[] }, unknown];
  set_hotkeys: [{ dictate: string; command: string; edit: string; handsfree: string }, unknown];
  set_input_device: [{ name: string }, unknown];
  set_input_languages: [{ codes: string[] }, unknown];
  set_interests: [{ items: string[] }, unknown];
  set_languages: [{ languages: unknown }, unknown];
  set_overlay_hit_bounds: [{ x: number; y: number; width: number; height: number }, unknown];
  set_pill_hit_areas: [{ rects: unknown[] }, unknown];
  set_settings: [{ settings: unknown }, unknown];
  set_snippets: [{ entries: unknown[]; base?: unknown[] }, unknown];
  show_main: [None, unknown];
  sign_out: [None, unknown];
  start_google_signin: [{ method?: "google" | "email"; mode?: "login" | "signup" }, unknown];
  sync_now: [None, unknown];
  toggle_dictation: [None, unknown];
  undo_learn: [{ id: unknown }, unknown];
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K][0];

/** The names, as a value (the type above is checked to list exactly these). */
export const COMMAND_NAMES = [
  "accept_invite", "add_input_language", "clear_overlay_hit_bounds", "complete_onboarding",
  "connector_connect", "connector_credential_store", "connector_disconnect", "connector_health",
  "connector_list", "connector_oauth_availability", "connector_oauth_start", "connector_set_config",
  "connector_tools", "create_org", "delete_history", "delete_invite", "diagnose",
  "dismiss_language_suggestion", "expand_pill", "get_auth", "get_dictionary", "get_history",
  "get_languages", "get_settings", "get_snippets", "invite_member", "keep_input_device",
  "list_input_devices", "list_invites", "list_members", "list_org_invites", "list_orgs",
  "meeting_current", "meeting_open_notetaker", "meeting_pill_close", "meeting_set_detection",
  "notes_current", "notes_delete", "notes_get", "notes_index", "notes_is_docked",
  "notes_name_speaker", "notes_participants", "notes_readiness", "notes_request_microphone",
  "notes_request_system_audio", "notes_set_paused", "notes_speakers", "notes_start", "notes_stop",
  "notes_undock", "onboarding_state", "open_external", "open_microphone_settings",
  "open_system_audio_settings", "permission_status", "record_feedback", "regenerate",
  "remove_member", "repolish_history", "request_accessibility", "request_microphone",
  "set_clipboard_delay", "set_data_prefs", "set_dictionary", "set_hotkeys", "set_input_device",
  "set_input_languages", "set_interests", "set_languages", "set_overlay_hit_bounds",
  "set_pill_hit_areas", "set_settings", "set_snippets", "show_main", "sign_out",
  "start_google_signin", "sync_now", "toggle_dictation", "undo_learn",
] as const satisfies readonly CommandName[];

// Fails to compile when the list above misses a name of the map.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const listed: [Missing] extends [never] ? true : Missing = true;
void listed;

export type Call = <K extends CommandName>(
  name: K,
  ...args: {} extends ArgsOf<K> ? [ArgsOf<K>?] : [ArgsOf<K>]
) => Promise<Commands[K][1]>;

/** Calls a command of the program. */
export const call: Call = (name, ...args) => invoke(name, (args[0] ?? {}) as Record<string, unknown>);
