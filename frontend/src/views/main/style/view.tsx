// The Style Matching section (still to come).

import { Slot } from "../slot";
import type { SectionProps } from "../sections";

export default function StyleView(_props: SectionProps) {
  return <Slot name="style" label="Style Matching" />;
}
