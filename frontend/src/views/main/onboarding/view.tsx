// Onboarding: sign in, grant the two permissions, say what CorvoLin is for,
// choose the spoken language, and finish; soft music plays along unless the
// user turned it off. Names from outside (the user's address, languages) are
// rendered as text only.

import "./onboarding.css";

import { useLayoutEffect, useMemo } from "preact/hooks";
import { call } from "../../../bridge/commands";
import { on } from "../../../bridge/events";
import { systemClock } from "../../../clock";
import { useStore } from "../../../store";
import { ProductMark } from "../mark";
import { OnboardingController, RAIL, type OnboardingState } from "./model";
import type { Track } from "./fade";
import { CHIP_GROUPS } from "./chips";

function createTrack(src: string): Track {
  const el = new Audio(src);
  return Object.assign(el, {
    release: () => {
      el.removeAttribute("src");
      el.load();
    },
  });
}

function onFirstGesture(fn: () => void): () => void {
  const once = () => {
    stop();
    fn();
  };
  const stop = () => {
    document.removeEventListener("pointerdown", once, true);
    document.removeEventListener("keydown", once, true);
  };
  document.addEventListener("pointerdown", once, true);
  document.addEventListener("keydown", once, true);
  return stop;
}

export default function OnboardingView({ onDone }: { onDone: () => void }) {
  const ob = useMemo(
    () => new OnboardingController({ clock: systemClock, call, on, music: { clock: systemClock, createTrack, onFirstGesture }, onDone }),
    [],
  );
  useLayoutEffect(() => {
    ob.start();
    return () => ob.stop();
  }, []);
  const s = useStore(ob.store);
  const musicLabel = s.music ? "Turn off background music" : "Turn on background music";
  return (
    <div class="onboarding" data-part="onboarding" data-step={s.step}>
      <button type="button" class="music-toggle" title={musicLabel} aria-label={musicLabel} aria-pressed={s.music} onClick={() => ob.toggleMusic()}>
        {musicLabel}
      </button>
      {s.step !== "done" && <Rail ob={ob} s={s} />}
      <div class="ob-card">
        {s.step === "signin" && <SignIn ob={ob} s={s} />}
        {s.step === "permissions" && <Permissions ob={ob} s={s} />}
        {s.step === "about" && <About ob={ob} s={s} />}
        {s.step === "language" && <Language ob={ob} s={s} />}
        {s.step === "done" && <Done ob={ob} s={s} />}
      </div>
    </div>
  );
}

type StepProps = { ob: OnboardingController; s: OnboardingState };

function Rail({ ob }: StepProps) {
  const fill = ob.railFill();
  return (
    <ol class="rail" data-fill={fill}>
      <span class="rail-fill" style={{ width: `${fill}%` }} />
      {RAIL.map((r, i) => {
        const done = ob.railDone(r.id);
        const active = ob.state.step === r.id;
        return (
          <li class={`rail-step${done ? " done" : ""}${active ? " active" : ""}`} data-rail={r.id} aria-current={active ? "step" : undefined}>
            <span class="rail-mark">{done ? "✓" : String(i + 1)}</span>
            <span class="rail-label">{r.label}</span>
          </li>
        );
      })}
    </ol>
  );
}

function Nav({ children }: { children: preact.ComponentChildren }) {
  return <div class="ob-nav">{children}</div>;
}

function SignIn({ ob, s }: StepProps) {
  const signup = s.tab === "signup";
  return (
    <section class="ob-step">
      <ProductMark size={48} />
      <h1 class="ob-title">Welcome to CorvoLin</h1>
      <p class="ob-subtitle">
        Speak anywhere on your Mac. CorvoLin transcribes and polishes your words for whatever app you're in, then pastes them in.
      </p>
      {s.signedIn ? (
        <p class="signed-in">
          <span class="tick">✓</span>
          {"Signed in"}
          {s.user && s.user.email !== "" && ` as ${s.user.email}`}
        </p>
      ) : (
        <div class="signin-box">
          <div class="ob-tabs" role="tablist">
            {(["signup", "login"] as const).map((t) => (
              <button type="button" role="tab" aria-selected={s.tab === t} class={s.tab === t ? "ob-tab active" : "ob-tab"} onClick={() => ob.setTab(t)}>
                {t === "signup" ? "Sign up" : "Log in"}
              </button>
            ))}
          </div>
          <button type="button" class="ob-button primary" data-action="google" disabled={s.waiting} onClick={() => void ob.signIn("google")}>
            Continue with Google
          </button>
          <button type="button" class="ob-button" data-action="email" disabled={s.waiting} onClick={() => void ob.signIn("email")}>
            Continue with email
          </button>
          <p class="ob-note">
            {signup ? "New here? Creating an account takes a moment in your browser." : "Already have an account? Log in and we'll bring you right back."}
          </p>
          {s.waiting && s.error === "" && <p class="ob-waiting">Finish signing in in your browser — this screen updates itself.</p>}
          {s.error !== "" && (
            <p class="ob-error" role="alert">
              {s.error}
            </p>
          )}
        </div>
      )}
      <Nav>
        <span />
        <button type="button" class="ob-button primary" data-action="next" disabled={!s.signedIn} title={s.signedIn ? undefined : "Sign in to continue"} onClick={() => ob.next()}>
          Next
        </button>
      </Nav>
    </section>
  );
}

function Permissions({ ob, s }: StepProps) {
  const all = s.mic === "granted" && s.access === "granted";
  return (
    <section class="ob-step">
      <h1 class="ob-title">{all ? "Permissions are all set" : "Two quick permissions"}</h1>
      <p class="ob-subtitle">
        {all
          ? "You've already granted everything CorvoLin needs — nothing to do here."
          : "macOS asks for these once. CorvoLin needs both to hear you and to type into other apps."}
      </p>
      <div class="perm-row" data-permission="microphone">
        <span class="perm-mark">🎙️</span>
        <div class="perm-body">
          <span class="perm-name">
            Microphone
            {s.mic === "granted" && <span class="perm-allowed">✓ Allowed</span>}
          </span>
          <span class="perm-text">
            {s.mic === "denied"
              ? "Blocked earlier. Switch CorvoLin on under Privacy & Security → Microphone — this updates automatically."
              : "So CorvoLin can hear you when you hold the dictation key."}
          </span>
        </div>
        {s.mic !== "granted" && (
          <button type="button" class="ob-button" data-action="microphone" onClick={() => void ob.requestMicrophone()}>
            {s.mic === "denied" ? "Open Settings" : "Allow"}
          </button>
        )}
      </div>
      <div class="perm-row" data-permission="accessibility">
        <span class="perm-mark">⌨️</span>
        <div class="perm-body">
          <span class="perm-name">
            Accessibility
            {s.access === "granted" && <span class="perm-allowed">✓ Allowed</span>}
          </span>
          <span class="perm-text">
            {s.access === "pending"
              ? "Toggle CorvoLin on in the window that opened — this updates automatically."
              : "So CorvoLin can paste polished text into the app you're using."}
          </span>
        </div>
        {s.access !== "granted" && (
          <button type="button" class="ob-button" data-action="accessibility" onClick={() => void ob.requestAccessibility()}>
            {s.access === "pending" ? "Waiting…" : "Open Settings"}
          </button>
        )}
      </div>
      <Nav>
        <button type="button" class="ob-button" data-action="back" onClick={() => ob.back()}>
          Back
        </button>
        <button type="button" class="ob-button primary" data-action="next" onClick={() => ob.next()}>
          {all ? "Next" : "Skip for now"}
        </button>
      </Nav>
    </section>
  );
}

function About({ ob, s }: StepProps) {
  return (
    <section class="ob-step">
      <h1 class="ob-title">What will you use CorvoLin for?</h1>
      <p class="ob-subtitle">
        Pick anything that fits — it helps us tune how your words get polished. Nothing here is required, and it stays on your Mac.
      </p>
      {CHIP_GROUPS.map((g) => (
        <fieldset class="chip-group">
          <legend>{g.legend}</legend>
          {g.chips.map((c) => {
            const on = s.interests.includes(c);
            return (
              <button type="button" class={on ? "chip on" : "chip"} aria-pressed={on} data-chip={c} onClick={() => ob.toggleInterest(c)}>
                {on && <span class="tick">✓ </span>}
                {c}
              </button>
            );
          })}
        </fieldset>
      ))}
      <Nav>
        <button type="button" class="ob-button" data-action="back" onClick={() => ob.back()}>
          Back
        </button>
        <span class="chosen-count">{s.interests.length === 0 ? "Optional" : `${s.interests.length} selected`}</span>
        <button type="button" class="ob-button primary" data-action="next" onClick={() => void ob.saveInterests()}>
          Continue
        </button>
      </Nav>
    </section>
  );
}

function Language({ ob, s }: StepProps) {
  const listed = s.language !== "en" && s.language !== "auto" ? s.language : "";
  return (
    <section class="ob-step">
      <h1 class="ob-title">What language will you speak?</h1>
      <p class="ob-subtitle">
        English is set by default. Speak several languages? Auto-detect picks the right engine for each one. You can change this any time in Settings.
      </p>
      <div class="lang-choices">
        <button type="button" class={s.language === "en" ? "lang-choice on" : "lang-choice"} data-language="en" aria-pressed={s.language === "en"} onClick={() => ob.chooseLanguage("en")}>
          <span class="lang-flag">🇺🇸</span>
          <span class="lang-badge">Default</span>
          <b class="lang-name">English</b>
          <span class="lang-text">Fastest, most accurate path — one engine, no detection step.</span>
        </button>
        <button type="button" class={s.language === "auto" ? "lang-choice on" : "lang-choice"} data-language="auto" aria-pressed={s.language === "auto"} onClick={() => ob.chooseLanguage("auto")}>
          <span class="lang-flag">🌐</span>
          <b class="lang-name">Auto-detect</b>
          <span class="lang-text">Detects what you speak and routes it to the best engine.</span>
        </button>
      </div>
      <label class="lang-other">
        Or choose a specific language
        <select class="lang-select" value={listed} onChange={(e) => ob.chooseLanguage((e.target as HTMLSelectElement).value)}>
          <option value="" disabled>
            Browse all languages…
          </option>
          {s.languages.map(([code, name]) => (
            <option value={code}>{name}</option>
          ))}
        </select>
      </label>
      <Nav>
        <button type="button" class="ob-button" data-action="back" onClick={() => ob.back()}>
          Back
        </button>
        <button type="button" class="ob-button primary" data-action="next" onClick={() => void ob.saveLanguage()}>
          {ob.languageButton()}
        </button>
      </Nav>
    </section>
  );
}

function Done({ ob, s }: StepProps) {
  return (
    <section class="ob-step done">
      <span class="mark-ring">
        <ProductMark size={56} />
      </span>
      <h1 class="ob-title">You're all set</h1>
      <p class="ob-subtitle">
        Hold your dictation key anywhere and start speaking. CorvoLin handles the rest — and everything here lives in Settings.
      </p>
      <button type="button" class="ob-button primary" data-action="finish" disabled={s.finishing} onClick={() => void ob.finish()}>
        {s.finishing ? "Opening…" : "Start using CorvoLin"}
      </button>
    </section>
  );
}
