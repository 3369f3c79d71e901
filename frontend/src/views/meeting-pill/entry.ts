// The meeting pill's window: its view and its styles.
import "./meeting-pill.css";

export { MeetingPillView as default } from "./view";
