// The profile menu at the sidebar's foot: the user's avatar and name, and a
// menu above them for the settings, help, downloads and logging out.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { User } from "../../bridge/commands";
import { call } from "../../bridge/commands";
import { HELP_URL, DOWNLOAD_URL } from "./addresses";
import type { MainController, SettingsPanel } from "./model";
import { placeMenu, type MenuPlace } from "./placement";
import { T } from "./texts";

export function displayName(user: User | null): string {
  return user?.name.trim() || T.fallbackName;
}

export function Avatar({ user, size }: { user: User | null; size: number }) {
  const [failed, setFailed] = useState(false);
  const picture = user?.picture ?? "";
  useLayoutEffect(() => setFailed(false), [picture]);
  if (picture && !failed) {
    return (
      <img
        class="avatar"
        src={picture}
        width={size}
        height={size}
        alt=""
        referrerpolicy="no-referrer"
        onError={() => setFailed(true)}
      />
    );
  }
  const letter = [...displayName(user)][0]?.toUpperCase() ?? "?";
  return (
    <span class="avatar avatar-letter" style={{ width: `${size}px`, height: `${size}px` }}>
      {letter}
    </span>
  );
}

export function ProfileMenu({ main, user, compact }: { main: MainController; user: User | null; compact: boolean }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<MenuPlace | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const b = trigger.current?.getBoundingClientRect();
      if (b) setPlace(placeMenu({ left: b.left, top: b.top, width: b.width }, window.innerHeight));
    };
    measure();
    const onPress = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menu.current?.contains(t) || trigger.current?.contains(t)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("resize", measure);
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("resize", measure);
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const item = (label: string, act: () => void) => (
    <button
      type="button"
      class="menu-item"
      role="menuitem"
      onClick={() => {
        setOpen(false);
        act();
      }}
    >
      {label}
    </button>
  );
  const settings = (panel: SettingsPanel) => () => main.openSettings(panel);
  const openUrl = (url: string) => () => void call("open_external", { url }).catch(() => {});

  return (
    <div class="profile">
      <button
        ref={trigger}
        type="button"
        class={compact ? "profile-trigger compact" : "profile-trigger"}
        data-part="profile-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Avatar user={user} size={28} />
        {!compact && <span class="profile-name">{displayName(user)}</span>}
      </button>
      {open && place && (
        <div
          ref={menu}
          class="menu"
          role="menu"
          data-part="profile-menu"
          style={{
            left: `${place.left}px`,
            bottom: `${place.bottom}px`,
            minWidth: `${place.minWidth}px`,
            maxHeight: `${place.maxHeight}px`,
          }}
        >
          <div class="menu-heading">{user?.email || T.menu.notSignedIn}</div>
          {item(T.menu.settings, settings("general"))}
          {item(T.menu.language, settings("languages"))}
          {item(T.menu.profile, settings("profile"))}
          {item(T.menu.help, openUrl(HELP_URL))}
          <div class="menu-separator" role="separator" />
          {item(T.menu.apps, openUrl(DOWNLOAD_URL))}
          <div class="menu-separator" role="separator" />
          {item(T.menu.logOut, () => main.signOut())}
        </div>
      )}
    </div>
  );
}
