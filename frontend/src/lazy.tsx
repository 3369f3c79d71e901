// Views loaded on demand: a window or section fetches its code (and its
// styles and fonts) the first time it is shown, so other windows stay small.

import type { ComponentType } from "preact";
import { useState } from "preact/hooks";

type Loader<P> = () => Promise<{ default: ComponentType<P> }>;

export function lazyView<P extends object>(load: Loader<P>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const get = () => (pending ??= load().then((m) => (loaded = m.default)));
  return function Lazy(props: P) {
    const [View, setView] = useState<ComponentType<P> | null>(() => loaded);
    // Loading starts at render: effects wait for a painted frame, which a
    // paused or hidden window may not give.
    if (!View) {
      get().then(
        (v) => setView(() => v),
        (e) => console.error(`a view failed to load: ${String(e)}`),
      );
    }
    return View ? <View {...props} /> : null;
  };
}
