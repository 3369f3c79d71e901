// Shown until the first answer about the session: an empty, draggable window.

import { startWindowDrag } from "../../drag";

export function Splash() {
  return <div class="splash" data-part="splash" onMouseDown={startWindowDrag} />;
}
