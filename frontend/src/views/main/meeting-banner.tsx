// The banner of a detected meeting under the content.

import { useStore } from "../../store";
import { meetingTitle } from "../../meeting/title";
import type { MainController } from "./model";
import { T } from "./texts";

export function MeetingBanner({ main }: { main: MainController }) {
  const { meeting } = useStore(main.store);
  if (!meeting) return null;
  return (
    <div class="meeting-banner" data-part="meeting-banner" role="status">
      <span class="meeting-dot" />
      <span class="meeting-title">{meetingTitle(meeting.bundleId, meeting.appName)}</span>
      <button type="button" class="banner-start" onClick={() => main.startNotetaker()}>
        {T.banner.start}
      </button>
      <button type="button" class="banner-dismiss" onClick={() => main.dismissMeeting()}>
        {T.banner.dismiss}
      </button>
    </div>
  );
}
