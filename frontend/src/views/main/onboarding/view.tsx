// Onboarding (still to come): until it is built it reports itself done at
// once, so the window goes on to the application.

import { useLayoutEffect } from "preact/hooks";

export default function OnboardingView({ onDone }: { onDone: () => void }) {
  useLayoutEffect(() => onDone(), []);
  return null;
}
