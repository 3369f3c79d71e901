// The Snippets section (still to come).

import { Slot } from "../slot";
import type { SectionProps } from "../sections";

export default function SnippetsView(_props: SectionProps) {
  return <Slot name="snippets" label="Snippets" />;
}
