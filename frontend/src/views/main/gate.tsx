// The sign-in gate of a signed-out user: log in or sign up through the
// browser. The whole card moves the window.

import { useState } from "preact/hooks";
import { startWindowDrag } from "../../drag";
import { useStore } from "../../store";
import type { MainController, SignInMode } from "./model";
import { ProductMark } from "./mark";
import { T } from "./texts";

export function Gate({ main }: { main: MainController }) {
  const s = useStore(main.store);
  const [mode, setMode] = useState<SignInMode>("login");
  const busy = s.signingIn !== null;
  const login = mode === "login";
  return (
    <div class="gate" data-part="gate">
      <div class="gate-card" onMouseDown={startWindowDrag}>
        <ProductMark size={40} />
        <div class="gate-tabs" role="tablist">
          {(["login", "signup"] as const).map((m) => (
            <button
              type="button"
              role="tab"
              aria-selected={mode === m}
              class={mode === m ? "gate-tab active" : "gate-tab"}
              onClick={() => setMode(m)}
            >
              {m === "login" ? T.gate.login : T.gate.signup}
            </button>
          ))}
        </div>
        <h1 class="gate-title">{login ? T.gate.titleLogin : T.gate.titleSignup}</h1>
        <p class="gate-subtitle">{login ? T.gate.subtitleLogin : T.gate.subtitleSignup}</p>
        <button
          type="button"
          class="gate-button primary"
          data-action="google"
          disabled={busy}
          onClick={() => void main.signIn("google", mode)}
        >
          {s.signingIn === "google" ? T.gate.waiting : T.gate.google}
        </button>
        <button
          type="button"
          class="gate-button"
          data-action="email"
          disabled={busy}
          onClick={() => void main.signIn("email", mode)}
        >
          {s.signingIn === "email" ? T.gate.waiting : T.gate.email}
        </button>
        {s.signInError && (
          <p class="gate-error" role="alert">
            {s.signInError}
          </p>
        )}
        {login && <p class="gate-note">{T.gate.switchNote}</p>}
      </div>
    </div>
  );
}
