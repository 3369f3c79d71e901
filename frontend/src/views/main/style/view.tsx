// The Style section: the tone per kind of application and the level of
// automatic clean-up.

import "../lists/lists.css";
import "./style.css";

import { useLayoutEffect, useMemo, useState } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { useStore } from "../../../store";
import type { SectionProps } from "../sections";
import { StyleController, type StyleTab } from "./model";

const TABS: ReadonlyArray<readonly [StyleTab, string]> = [
  ["personal", "Personal messages"],
  ["work", "Work messages"],
  ["email", "Email"],
  ["other", "Other"],
  ["cleanup", "Auto Cleanup"],
];

const BANNERS: Record<StyleTab, readonly [string, string]> = {
  personal: ["This style applies in personal messengers", "WhatsApp, Telegram, Discord, Messages, Instagram."],
  work: ["This style applies in workplace messengers", "Slack, Microsoft Teams, LinkedIn."],
  email: ["This style applies in all major email apps", "Gmail, Outlook, Spark, Apple Mail."],
  other: ["This style applies in all other apps", "Notes, browsers, and everything else."],
  cleanup: [
    "Auto Cleanup applies to all your dictations",
    "Choose how much cleanup is automatically applied every time, across all apps. Your original dictation is never lost.",
  ],
};

type Card = readonly [value: string, title: string, subtitle: string, preview: readonly string[]];

const FORMAL = ["formal", "Formal.", "Caps + Punctuation"] as const;
const CASUAL = ["casual", "Casual", "Caps + Less punctuation"] as const;
const VERY_CASUAL = ["very_casual", "very casual", "No Caps + Less punctuation"] as const;
const EXCITED = ["excited", "Excited!", "More exclamations"] as const;

const CARDS: Record<StyleTab, readonly Card[]> = {
  personal: [
    [...FORMAL, ["Hey, are you free for lunch tomorrow? Let's do 12 if that works for you."]],
    [...CASUAL, ["Hey are you free for lunch tomorrow? Let's do 12 if that works for you"]],
    [...VERY_CASUAL, ["hey are you free for lunch tomorrow? let's do 12 if that works for you"]],
  ],
  work: [
    [...FORMAL, ["Hey, if you're free, let's chat about the great results."]],
    [...CASUAL, ["Hey, if you're free let's chat about the great results"]],
    [...EXCITED, ["Hey, if you're free, let's chat about the great results!"]],
  ],
  email: [
    [...FORMAL, ["Hi Alex,", "It was great talking with you today. Looking forward to our next chat.", "Best,", "Mary"]],
    [...CASUAL, ["Hi Alex, it was great talking with you today. Looking forward to our next chat.", "Best,", "Mary"]],
    [...EXCITED, ["Hi Alex,", "It was great talking with you today! Looking forward to our next chat!", "Best,", "Mary"]],
  ],
  other: [
    [...FORMAL, ["So far, I am enjoying the new workout routine.", "I am excited for tomorrow's workout, especially after a full night of rest."]],
    [...CASUAL, ["So far I am enjoying the new workout routine.", "I am excited for tomorrow's workout especially after a full night of rest."]],
    [...EXCITED, ["So far, I am enjoying the new workout routine.", "I am excited for tomorrow's workout, especially after a full night of rest!"]],
  ],
  cleanup: [
    [
      "auto",
      "Auto",
      "Smart — picks just enough per dictation",
      ["Detects how clean your speech is: tidy lines stay as-is (no AI), messier ones get polished, and rambly ones are rewritten. Resolves self-corrections like “2pm, actually 3pm”."],
    ],
    [
      "none",
      "None",
      "Transcribes exactly what you said, including mistakes",
      ["hey joey, we still on for coffee or? i think we maybe should leave earlier to make it there in time there might um be traffic. what are you thinking?"],
    ],
    [
      "light",
      "Light",
      "Cleans up filler words and grammar",
      ["Hey Joey, are we still on for coffee? I think we should leave earlier to make it there in time. There might be traffic. What are you thinking?"],
    ],
    ["medium", "Medium", "Edits for clarity and conciseness", ["Hey Joey, are we still on for coffee? We should leave earlier; there might be traffic. What do you think?"]],
    ["high", "High", "Rewrites for brevity and polish", ["Hey Joey, are we still on for coffee? Let's leave early to beat traffic. What do you think?"]],
  ],
};

export default function StyleView(_props: SectionProps) {
  const style = useMemo(() => new StyleController(call), []);
  useLayoutEffect(() => {
    style.start();
    return () => style.stop();
  }, []);
  const s = useStore(style.store);
  const [tab, setTab] = useState<StyleTab>("personal");
  const current = tab === "cleanup" ? s.autoCleanup : s.tones[tab];
  const [title, line] = BANNERS[tab];
  return (
    <div class="list-view style-view" data-section="style">
      <header class="list-header">
        <h1>Style</h1>
      </header>
      <div class="list-bar">
        <div class="tabs" role="tablist">
          {TABS.map(([id, label]) => (
            <button type="button" role="tab" data-tab={id} aria-selected={tab === id} class={tab === id ? "tab active" : "tab"} onClick={() => setTab(id)}>
              {label}
              {id === "cleanup" && <span class="beta-badge">Beta</span>}
            </button>
          ))}
        </div>
      </div>
      <section class="list-banner style-banner" data-part="style-banner">
        <StyleIllustration />
        <div class="list-banner-body">
          <h2>{title}</h2>
          <p>{line}</p>
        </div>
      </section>
      <div class={tab === "cleanup" ? "style-cards cleanup" : "style-cards"}>
        {CARDS[tab].map(([value, cardTitle, subtitle, preview]) => (
          <button type="button" class={value === current ? "style-card chosen" : "style-card"} data-value={value} aria-pressed={value === current} onClick={() => style.choose(tab, value)}>
            <span class="card-title">{cardTitle}</span>
            <span class="card-subtitle">{subtitle}</span>
            <span class="card-preview">
              {preview.map((p) => (
                <span class="preview-line">{p}</span>
              ))}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

/** Our drawing: three speech bubbles in rising registers. */
function StyleIllustration() {
  return (
    <svg class="list-illustration" width="120" height="96" viewBox="0 0 120 96" aria-hidden="true">
      <rect x="6" y="12" width="60" height="22" rx="11" fill="var(--surface)" stroke="currentColor" stroke-width="2" />
      <rect x="30" y="40" width="70" height="22" rx="11" fill="var(--accent)" opacity="0.85" />
      <rect x="14" y="68" width="52" height="20" rx="10" fill="var(--surface)" stroke="currentColor" stroke-width="2" />
      <path d="M16 23h40M40 51h50M24 78h32" stroke="var(--ink-muted)" stroke-width="2" stroke-linecap="round" opacity="0.6" />
    </svg>
  );
}
