// The Connectors section (still to come).

import { Slot } from "../slot";
import type { SectionProps } from "../sections";

export default function ConnectorsView(_props: SectionProps) {
  return <Slot name="connectors" label="Connectors" />;
}
