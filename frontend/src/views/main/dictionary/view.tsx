// The Dictionary section (still to come).

import { Slot } from "../slot";
import type { SectionProps } from "../sections";

export default function DictionaryView(_props: SectionProps) {
  return <Slot name="dictionary" label="Dictionary" />;
}
