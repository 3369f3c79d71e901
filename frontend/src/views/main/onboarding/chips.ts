// The interest chips of onboarding, by group, in the order shown.

export const CHIP_GROUPS = [
  {
    legend: "What you'll dictate",
    chips: [
      "Email", "Slack & chat", "Notes", "Documents", "Code & AI prompts", "Tickets & specs", "Meeting notes", "Journaling",
      "Social posts", "Customer support", "Sales outreach", "Blog & newsletters", "Research", "Academic writing",
      "Bug reports", "Design feedback",
    ],
  },
  {
    legend: "Why CorvoLin",
    chips: [
      "Type faster", "Long-form without typing", "Reduce wrist strain", "Accessibility", "Write in another language",
      "Sound more professional", "Fix my grammar", "Multitask hands-free",
    ],
  },
  { legend: "Where you work", chips: ["Solo", "Small team", "Large company", "Student"] },
] as const;
