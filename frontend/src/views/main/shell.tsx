// The application of a signed-in user: the top strip, the sidebar with the
// navigation, the update notice and the profile menu, the active section, the
// meeting banner and the settings dialog.

import { useMemo } from "preact/hooks";
import { startWindowDrag } from "../../drag";
import { systemClock } from "../../clock";
import { windowPlugin } from "../../bridge/plugins";
import type { SharedStores } from "../../shared";
import { useStore } from "../../store";
import { Icon } from "./icons";
import { maximizeOnDoubleClick } from "./maximize";
import { MeetingBanner } from "./meeting-banner";
import { NAV, type MainController } from "./model";
import { ProductMark } from "./mark";
import { ProfileMenu } from "./profile-menu";
import { SECTIONS, SettingsDialog } from "./sections";
import { T } from "./texts";
import type { UpdateController } from "./update-model";
import { UpdateNotice } from "./update-notice";

export function Shell({ main, update, stores }: { main: MainController; update: UpdateController; stores: SharedStores }) {
  const s = useStore(main.store);
  const session = useStore(stores.session);
  const onDoubleClick = useMemo(() => maximizeOnDoubleClick(systemClock, () => windowPlugin.toggleMaximize().catch(() => {})), []);
  const Section = SECTIONS[s.view];
  const compact = !s.sidebarOpen;
  const toggleLabel = s.sidebarOpen ? T.hideSidebar : T.showSidebar;
  return (
    <div class={compact ? "shell collapsed" : "shell"} data-part="shell">
      <div class="top-strip" data-part="top-strip" onMouseDown={startWindowDrag} onDblClick={onDoubleClick}>
        <button type="button" class="sidebar-toggle" title={toggleLabel} aria-label={toggleLabel} onClick={() => main.toggleSidebar()}>
          <Icon name="sidebar" />
        </button>
        {s.docked && (
          <button type="button" class="restore-window" title={T.restoreTip} onClick={() => main.restoreWindow()}>
            {T.restore}
          </button>
        )}
      </div>
      <nav class="sidebar" data-part="sidebar">
        <div class="brand">
          <ProductMark size={24} />
          {!compact && <span class="brand-word">{T.product}</span>}
        </div>
        <div class="nav">
          {NAV.map((n) => (
            <button
              type="button"
              class={n.id === s.view ? "nav-item active" : "nav-item"}
              data-nav={n.id}
              title={n.label}
              aria-current={n.id === s.view ? "page" : undefined}
              onClick={() => main.navigate(n.id)}
            >
              <Icon name={n.id} />
              {!compact && <span class="nav-label">{n.label}</span>}
            </button>
          ))}
        </div>
        <div class="sidebar-foot">
          <UpdateNotice update={update} compact={compact} />
          <ProfileMenu main={main} user={session.user} compact={compact} />
        </div>
      </nav>
      <main class="content" data-part="content" data-active={s.view}>
        <Section stores={stores} openSettings={(p) => main.openSettings(p)} />
      </main>
      <MeetingBanner main={main} />
      {s.settingsPanel && <SettingsDialog panel={s.settingsPanel} onClose={() => main.closeSettings()} />}
    </div>
  );
}
