// Page start: which window are we in, mark it, set the appearance, render.
// Each view brings its own styles and fonts.

import "./styles/base.css";

import { render } from "preact";
import { currentLabel } from "./ipc";
import { startAppearance } from "./appearance";
import { viewFor } from "./views";

const label = currentLabel();
document.documentElement.setAttribute("data-window", label);
startAppearance();
const View = viewFor(label);
render(<View />, document.getElementById("root")!);
