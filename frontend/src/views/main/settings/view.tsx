// The settings dialog (still to come): opened at a panel, it names the panel.

import { Slot } from "../slot";

export interface SettingsProps {
  panel: string;
  onClose: () => void;
}

export default function SettingsDialog({ panel, onClose }: SettingsProps) {
  return (
    <div class="backdrop" data-part="settings" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog settings-dialog" role="dialog" aria-label="Settings" data-panel={panel}>
        <button type="button" class="dialog-close" onClick={onClose}>
          ✕
        </button>
        <Slot name="settings" label={`Settings: ${panel}`} />
      </div>
    </div>
  );
}
