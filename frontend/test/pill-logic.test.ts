// The pill's pure pieces: the word diff with its change count, and the texts
// chosen from the state.

import { test } from "node:test";
import assert from "node:assert/strict";
import { changeCount, joinRuns, wordDiff, words } from "../src/pill/diff.ts";
import {
  busyLabel,
  changesHead,
  laneLabel,
  laneTooltip,
  micOfferSubtitle,
  noSpeechText,
} from "../src/pill/texts.ts";

const show = (raw: string, polished: string) =>
  joinRuns(wordDiff(raw, polished)).map((t) => (t.kind === "same" ? t.text : t.kind === "deleted" ? `-[${t.text}]` : `+[${t.text}]`));

test("word diff: runs of changes, deletions before additions, counted once per run", () => {
  const cases: Array<[raw: string, polished: string, shown: string[], count: number]> = [
    // Capitals and punctuation on the first two and the last word, the middle two equal.
    [
      "hey there how are you",
      "Hey, there. how are you?",
      ["-[hey there]", "+[Hey, there.]", "how are", "-[you]", "+[you?]"],
      2,
    ],
    ["same words here", "same  words\n here ", ["same words here"], 0],
    ["", "", [], 0],
    ["", "all new", ["+[all new]"], 1],
    ["all gone", "", ["-[all gone]"], 1],
    ["a b c", "a x c", ["a", "-[b]", "+[x]", "c"], 1],
    ["a b c d", "b d e", ["-[a]", "b", "-[c]", "d", "+[e]"], 3],
    // Exact comparison: the case of a word is a change.
    ["Word", "word", ["-[Word]", "+[word]"], 1],
    // Inserted words in the middle.
    ["send it now", "send it to Anna now", ["send it", "+[to Anna]", "now"], 1],
  ];
  for (const [raw, polished, shown, count] of cases) {
    assert.deepEqual(show(raw, polished), shown, `${raw} → ${polished}`);
    assert.equal(changeCount(wordDiff(raw, polished)), count, `count of ${raw} → ${polished}`);
  }
});

test("word diff keeps every word of both texts, in order", () => {
  const raw = "the quick brown fox jumps over the lazy dog again and again";
  const polished = "The quick, brown fox jumped over a lazy dog — again and again!";
  const tokens = wordDiff(raw, polished);
  assert.deepEqual(
    tokens.filter((t) => t.kind !== "added").map((t) => t.text),
    words(raw),
  );
  assert.deepEqual(
    tokens.filter((t) => t.kind !== "deleted").map((t) => t.text),
    words(polished),
  );
  // The common words are a longest common subsequence: brown fox over lazy dog again and.
  assert.equal(tokens.filter((t) => t.kind === "same").map((t) => t.text).join(" "), "brown fox over lazy dog again and");
});

test("words split at any white space and drop empty pieces", () => {
  assert.deepEqual(words("  one\ttwo\n\nthree\u00a0four  "), ["one", "two", "three", "four"]);
  assert.deepEqual(words(" \n "), []);
});

test("busy labels by state and detail", () => {
  const cases: Array<[state: string, detail: string, label: string]> = [
    ["transcribing", "", "Transcribing"],
    ["transcribing", "correcting", "Transcribing"],
    ["polishing", "correcting", "Correcting"],
    ["polishing", "rewriting", "Rewriting"],
    ["polishing", "regenerating", "Regenerating"],
    ["polishing", "tidy", "Tidying"],
    ["polishing", "email", "Using Email"],
    ["polishing", "work chat", "Using Work chat"],
    ["polishing", "élan", "Using Élan"],
    ["polishing", "", "Polishing"],
  ];
  for (const [state, detail, label] of cases) assert.equal(busyLabel(state, detail), label, `${state}/${detail}`);
});

test("no-speech texts, lane badges and their tooltip, change heads, microphone subtitle", () => {
  assert.equal(noSpeechText("noise"), "I only heard background noise — try speaking a little closer.");
  assert.equal(noSpeechText(""), "Try to speak something — I couldn’t hear anything.");
  assert.equal(noSpeechText("silence"), "Try to speak something — I couldn’t hear anything.");

  assert.deepEqual(
    ["write", "execute", "mixed", "control", "memory", "Execute", "toString", "other"].map(laneLabel),
    ["Typing it", "Action", "Gather + write", "Undo", "Remember", undefined, undefined, undefined],
  );
  assert.equal(
    laneTooltip({ intent: "execute", reason: "mentions a connector", confidence: 0.874, source: "model" }),
    "mentions a connector · 87% via model",
  );
  assert.equal(laneTooltip({ intent: "control", reason: "undo", confidence: 1, source: "heuristic" }), "undo · 100% via heuristic");

  assert.deepEqual([0, 1, 2, 11].map(changesHead), ["0 Changes", "1 Change", "2 Changes", "11 Changes"]);

  assert.equal(micOfferSubtitle("USB Mic", "MacBook Mic"), "Switch to “USB Mic”? Currently using MacBook Mic.");
  assert.equal(micOfferSubtitle("USB Mic", ""), "Switch to “USB Mic”?");
});
