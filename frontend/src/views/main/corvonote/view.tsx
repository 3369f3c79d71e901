// The CorvoNote section (still to come).

import { Slot } from "../slot";
import type { SectionProps } from "../sections";

export default function CorvoNoteView(_props: SectionProps) {
  return <Slot name="corvonote" label="CorvoNote" />;
}
