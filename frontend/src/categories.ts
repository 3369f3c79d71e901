// Display names of the application categories the dictation pipeline records
// (history, streak, style view).

const NAMES: Readonly<Record<string, string>> = {
  chat: "Personal",
  work: "Work chat",
  email: "Email",
  prompt: "Prompts",
  ticket: "Tickets",
  notes: "Notes",
  docs: "Docs",
  social: "Social posts",
  default: "Other apps",
  command: "Command edits",
  snippet: "Snippets",
};

export function categoryName(name: string): string {
  if (Object.prototype.hasOwnProperty.call(NAMES, name)) return NAMES[name]!;
  if (name === "") return "Other";
  const first = String.fromCodePoint(name.codePointAt(0)!);
  return first.toUpperCase() + name.slice(first.length);
}
