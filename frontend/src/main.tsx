// Page start: which window are we in, mark it, set the appearance, render.

import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/eb-garamond/400.css";
import "@fontsource/eb-garamond/500.css";
import "@fontsource/eb-garamond/600.css";
import "@fontsource/eb-garamond/700.css";
import "@fontsource/red-hat-display/400.css";
import "@fontsource/red-hat-display/500.css";
import "@fontsource/red-hat-display/600.css";
import "@fontsource/red-hat-display/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/cal-sans/400.css";
import "./styles/base.css";
import "./styles/pill.css";

import { render } from "preact";
import { currentLabel } from "./ipc";
import { startAppearance } from "./appearance";
import { viewFor } from "./views";

const label = currentLabel();
document.documentElement.setAttribute("data-window", label);
startAppearance();
const View = viewFor(label);
render(<View />, document.getElementById("root")!);
