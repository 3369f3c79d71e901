// Our dictation illustration: a key being held and sound turning into lines of text.

export function DictationIllustration() {
  return (
    <svg class="hero-art" width="148" height="96" viewBox="0 0 148 96" aria-hidden="true">
      <rect x="6" y="52" width="44" height="36" rx="8" fill="var(--accent)" opacity="0.18" />
      <rect x="10" y="48" width="36" height="32" rx="7" fill="var(--accent)" />
      <text x="28" y="69" text-anchor="middle" font-size="12" font-weight="700" fill="var(--accent-ink)">fn</text>
      <path d="M56 44c6 6 6 16 0 22M64 38c10 10 10 24 0 34M72 32c14 14 14 32 0 46" fill="none" stroke="var(--accent)" stroke-width="3" stroke-linecap="round" opacity="0.7" />
      <rect x="86" y="18" width="56" height="64" rx="8" fill="none" stroke="currentColor" stroke-opacity="0.25" stroke-width="2" />
      <rect x="94" y="30" width="38" height="5" rx="2.5" fill="currentColor" opacity="0.5" />
      <rect x="94" y="42" width="30" height="5" rx="2.5" fill="currentColor" opacity="0.35" />
      <rect x="94" y="54" width="40" height="5" rx="2.5" fill="currentColor" opacity="0.35" />
      <rect x="94" y="66" width="22" height="5" rx="2.5" fill="var(--accent)" />
    </svg>
  );
}
