// The Home section (still to come).

import { Slot } from "../slot";
import type { SectionProps } from "../sections";

export default function HomeView(_props: SectionProps) {
  return <Slot name="home" label="Home" />;
}
