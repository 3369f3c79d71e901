// The main window: nothing while asking whether onboarding is needed, then
// onboarding or the application; the application shows a splash until the
// session is known, then the sign-in gate or the shell.

import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/cal-sans/400.css";
import "./main.css";

import { useLayoutEffect, useMemo } from "preact/hooks";
import { call } from "../../bridge/commands";
import { on } from "../../bridge/events";
import { processPlugin, updaterPlugin } from "../../bridge/plugins";
import { systemClock } from "../../clock";
import { setUpdateSnoozedPref, updateSnoozedPref } from "../../prefs";
import { shared, type SharedStores } from "../../shared";
import { useStore } from "../../store";
import { DOWNLOAD_URL } from "./addresses";
import { Gate } from "./gate";
import { MainController } from "./model";
import { Onboarding } from "./sections";
import { Shell } from "./shell";
import { Splash } from "./splash";
import { UpdateController } from "./update-model";

function App({ main, update, stores }: { main: MainController; update: UpdateController; stores: SharedStores }) {
  const session = useStore(stores.session);
  if (!session.known) return <Splash />;
  if (!session.signedIn) return <Gate main={main} />;
  return <Shell main={main} update={update} stores={stores} />;
}

export default function MainWindow() {
  const { main, update } = useMemo(
    () => ({
      main: new MainController({
        clock: systemClock,
        call,
        on,
        stores: shared,
        visible: () => document.visibilityState !== "hidden",
      }),
      update: new UpdateController({
        clock: systemClock,
        check: updaterPlugin.check,
        downloadAndInstall: updaterPlugin.downloadAndInstall,
        restart: processPlugin.restart,
        downloadUrl: DOWNLOAD_URL,
        getSnoozed: updateSnoozedPref,
        setSnoozed: setUpdateSnoozedPref,
        log: (line) => console.warn(line),
      }),
    }),
    [],
  );
  useLayoutEffect(() => {
    main.start();
    update.start();
    return () => {
      main.stop();
      update.stop();
    };
  }, []);
  const { choice } = useStore(main.store);
  return (
    <div class="main-window" data-view="main" data-choice={choice}>
      {choice === "onboarding" && <Onboarding onDone={() => main.onboardingDone()} />}
      {choice === "app" && <App main={main} update={update} stores={shared} />}
    </div>
  );
}
