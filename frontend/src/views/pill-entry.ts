// The dictation pill's window: its view and its styles (it uses the system font).
import "../styles/pill.css";

export { PillView as default } from "./pill";
