// The connectors view's own texts.

export const T = {
  heading: "Connectors",
  off: {
    leadBefore: "Let CorvoLin ",
    leadEm: "do",
    leadAfter: " things, not just type them.",
    body: "Connectors give CorvoLin read and write access to the tools you already use, so an utterance like “review today's PRs and post me a summary” can actually run.",
    // Reads and low- and medium-risk actions run as soon as they are asked
    // for; only a high-risk one waits for the user's spoken confirmation.
    safety:
      "Nothing connects until you connect it. Reads and changes you can undo or that others will see run as soon as you ask; anything that can’t be brought back waits until you say “confirm”. While this is off, no connector is contacted and no credential is read.",
    turnOn: "Turn on connectors",
  },
  enabled: "Enabled",
  enabledTip: "Turn the connector layer off",
  dismiss: "Dismiss",
  comingSoon: "Coming soon",
  recommendedHint: (name: string) =>
    `Add your ${name} username so hands-free can find your repositories — searching by name alone misses private ones.`,
  configure: "Configure",
  whatItCanDo: "What it can do",
  recheck: "Re-check",
  disconnect: "Disconnect",
  connect: (name: string) => `Connect ${name}`,
  connectNotSetUp: (name: string) => `Connect ${name} — not set up yet`,
  cancel: "Cancel",
  close: "Close",
  closeMark: "✕",
  notice: {
    oauthOk: (id: string) => `${id} connected.`,
    oauthBad: (id: string) => `Couldn't connect ${id}.`,
    disconnected: (name: string) => `${name} disconnected.`,
    connected: (name: string, tools: number) => `${name} connected — ${tools} tools available.`,
    saved: (name: string) => `${name} settings saved.`,
  },
  confirmDisconnect: {
    title: (name: string) => `Disconnect ${name}?`,
    body: "CorvoLin removes its stored credentials — from this Mac and from your CorvoLin account — and closes the connection.",
    note: (name: string) =>
      `Nothing is revoked on ${name}’s side. To kill the access everywhere, remove CorvoLin in your ${name} settings too.`,
  },
  connectDialog: {
    signIn: (name: string) => `Sign in with ${name}`,
    opening: "Opening your browser…",
    divider: "or paste a token",
    // The copy on this Mac goes at once; the account-side copy only once the
    // service answers the removal.
    signInNote: (name: string) =>
      `Signing in sends you to ${name}, not to us — we never see your password. The access token it issues is exchanged and refreshed by CorvoLin's servers (that step needs a secret a desktop app can't safely hold) and cached on this Mac. Disconnecting deletes the copy on this Mac at once, and the one on CorvoLin's servers once they answer.`,
    fileBold: "Not stored in the Keychain on this build.",
    fileRest: (reason: string) =>
      ` macOS refused it (${reason}), so CorvoLin is falling back to a file only your user account can read. That's expected for an unsigned development build; a signed, installed copy uses the Keychain. Either way the token never leaves this Mac.`,
    keychain:
      "A token you paste is stored in your macOS Keychain — never in a file, never sent to CorvoLin's servers. We check it works before saying you're connected.",
    connect: "Connect",
    checking: "Checking…",
    rejected: (name: string, reason: string) => `${name} rejected those credentials. ${reason}`,
    unreachable: (name: string, reason: string) => `Couldn't reach ${name}. ${reason}`,
    failed: (name: string) => `Couldn't connect ${name}.`,
    waitBefore: "Finish signing in to ",
    waitAfter: " in your browser.",
    waitBody: "This window updates on its own once you approve — you can leave it open, or close it and come back.",
    waitAdmin:
      "Stuck on a “this domain is restricted” screen? That’s the one-time admin approval — close this and the details are on the connect screen.",
    useToken: "Use a token instead",
  },
  admin: {
    copy: "Copy",
    copied: "Copied",
    whereItGoes: "Where it goes",
    copyMessage: "Copy a message for your admin",
    docs: "Atlassian's docs",
    already: "Already approved? Go ahead and connect — this only needs doing once per organisation.",
  },
  configureDialog: {
    title: (name: string) => `${name} settings`,
    note: "These aren’t secrets — they’re the details CorvoLin would otherwise have to guess when you speak. Saying “the open issues on my-project” doesn’t include an owner, and GitHub needs one.",
    recommended: "recommended",
    save: "Save",
    saving: "Saving…",
  },
  tools: {
    title: (name: string) => `What ${name} can do`,
    // Nothing is retried on its own, whatever the server declares.
    note: "Every tool CorvoLin can call, and what each one risks. Risk comes from CorvoLin's own classification of the tool — never from a language model, and a server cannot talk it down. Nothing is retried automatically, even when the server declares it safe to repeat.",
    loading: "Loading the catalog…",
    search: "Search tools…",
    readOnly: "read-only",
    verifiable: "verifiable",
    safeToRetry: "safe to retry",
    proofTip: (pointer: string) => `Proof read from ${pointer} in the response`,
    confirmTip: (tool: string) => `Confirmed by calling ${tool} afterwards`,
    retryTip: "The server declares this safe to repeat, though CorvoLin never repeats it on its own.",
  },
} as const;
