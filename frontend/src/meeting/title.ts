// The title of a detected meeting, shown by the meeting pill and the main
// window's banner: known meeting applications by their bundle id, browsers and
// nameless applications as a plain meeting, anything else by its name.

const BROWSERS = ["com.google.chrome", "com.apple.safari", "com.microsoft.edgemac", "com.brave.browser", "company.thebrowser"];

export function meetingTitle(bundleId: string, appName: string): string {
  const id = bundleId.toLowerCase();
  const name = appName.trim();
  if (id.startsWith("us.zoom")) return "Zoom meeting detected";
  if (id.startsWith("com.microsoft.teams")) return "Teams meeting detected";
  if (id.includes("webex")) return "Webex meeting detected";
  if (id.startsWith("com.tinyspeck") || id.includes("slack")) return "Slack huddle detected";
  if (id.includes("meet.google") || id.includes("googlemeet")) return "Google Meet detected";
  if (BROWSERS.some((b) => id.startsWith(b)) || name === "") return "Meeting detected";
  return name + " meeting detected";
}
