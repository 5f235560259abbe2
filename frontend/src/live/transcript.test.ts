// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  applyFinal,
  applyPartial,
  endsSentence,
  initialLiveState,
  resetLive,
  speakerOf,
  splitSentences,
  type LiveState,
} from "./transcript";

type Step =
  | { at: number; final: string; source?: string; language?: string }
  | { at: number; partial: string; source?: string; language?: string };

const T0 = new Date(2026, 2, 4, 10, 0, 0).getTime();

function run(steps: Step[], start: LiveState = initialLiveState()): LiveState {
  let s = start;
  for (const step of steps) {
    const payload = { source: step.source ?? "mic", language: step.language ?? "en" };
    s =
      "final" in step
        ? applyFinal(s, { ...payload, text: step.final }, T0 + step.at)
        : applyPartial(s, { ...payload, text: step.partial });
  }
  return s;
}

const long201 = (end: string) => "x".repeat(200) + end; // 201 characters

describe("merge rule", () => {
  it.each<[string, Step[], string[]]>([
    [
      "first final gives one utterance per sentence",
      [{ at: 0, final: "Hello there. How are you? Fine" }],
      ["Hello there.", "How are you?", "Fine"],
    ],
    [
      "within 3 s sentences join the last utterance of the same speaker",
      [
        { at: 0, final: "ok" },
        { at: 1000, final: "Hello there. How are you? Fine" },
      ],
      ["ok Hello there. How are you? Fine"],
    ],
    [
      "a gap of exactly 3000 ms starts a new utterance",
      [
        { at: 0, final: "One." },
        { at: 3000, final: "Two." },
      ],
      ["One.", "Two."],
    ],
    [
      "a gap of 2999 ms joins",
      [
        { at: 0, final: "One." },
        { at: 2999, final: "Two." },
      ],
      ["One. Two."],
    ],
    [
      "a long utterance that ends a sentence takes no more",
      [
        { at: 0, final: long201(".") },
        { at: 500, final: "Next." },
      ],
      [long201("."), "Next."],
    ],
    [
      "a long utterance ending in a closing quote after the full stop takes no more",
      [
        { at: 0, final: "x".repeat(200) + '."' },
        { at: 500, final: "Next." },
      ],
      ["x".repeat(200) + '."', "Next."],
    ],
    [
      "a long utterance that does not end a sentence still joins",
      [
        { at: 0, final: long201(",") },
        { at: 500, final: "more" },
      ],
      [long201(",") + " more"],
    ],
    [
      "exactly 200 characters still takes more",
      [
        { at: 0, final: "x".repeat(199) + "." },
        { at: 500, final: "More." },
      ],
      ["x".repeat(199) + ". More."],
    ],
    [
      "within one event, a sentence that makes the last one long starts the next",
      [
        { at: 0, final: "start" },
        { at: 100, final: "x".repeat(200) + ". After." },
      ],
      ["start " + "x".repeat(200) + ".", "After."],
    ],
    [
      "a change of speaker always starts a new utterance",
      [
        { at: 0, final: "Mine.", source: "mic" },
        { at: 100, final: "Theirs.", source: "sys" },
      ],
      ["Mine.", "Theirs."],
    ],
    [
      "a whitespace-only final changes nothing, not even the last-final instant",
      [
        { at: 0, final: "a." },
        { at: 2500, final: "   \n " },
        { at: 3500, final: "b." },
      ],
      ["a.", "b."],
    ],
  ])("%s", (_, steps, texts) => {
    expect(run(steps).utterances.map((u) => u.enText)).toEqual(texts);
  });

  it("numbers new utterances from a counter that survives a reset, all stamped with the arrival time", () => {
    const first = run([{ at: 0, final: "Hello there. How are you? Fine" }]);
    expect(first.utterances.map((u) => [u.id, u.time])).toEqual([
      [1, "10:00:00"],
      [2, "10:00:00"],
      [3, "10:00:00"],
    ]);
    const second = run([{ at: 65_000, final: "Again." }], resetLive(first));
    expect(second.utterances).toEqual([{ id: 4, time: "10:01:05", speaker: "user", enText: "Again." }]);
  });

  it("a joined utterance keeps its id and time", () => {
    const s = run([
      { at: 0, final: "One." },
      { at: 2000, final: "Two." },
    ]);
    expect(s.utterances).toEqual([{ id: 1, time: "10:00:00", speaker: "user", enText: "One. Two." }]);
  });

  it("every final clears the partial, from either source", () => {
    const s = run([
      { at: 0, partial: "they are saying", source: "sys" },
      { at: 10, final: "   ", source: "mic" },
    ]);
    expect(s.partial).toBeNull();
    const t = run([
      { at: 0, partial: "hmm", source: "sys" },
      { at: 10, final: "Yes.", source: "mic" },
    ]);
    expect(t.partial).toBeNull();
  });

  it("an empty partial clears the partial; a stopped state ignores everything", () => {
    const s = run([{ at: 0, partial: "hel" }]);
    expect(s.partial).toEqual({ text: "hel", speaker: "user" });
    expect(run([{ at: 1, partial: "" }], s).partial).toBeNull();
    const stopped = { ...s, stopped: true };
    expect(
      run(
        [
          { at: 5, final: "Late." },
          { at: 6, partial: "late" },
        ],
        stopped,
      ),
    ).toBe(stopped);
  });
});

describe("sentence split", () => {
  it.each<[string, string[]]>([
    ["Hello there. How are you? Fine", ["Hello there.", "How are you?", "Fine"]],
    ["Wow!   Really?\nYes.", ["Wow!", "Really?", "Yes."]],
    ['He said "stop." Then left.', ['He said "stop." Then left.']],
    ["3.14 is pi", ["3.14 is pi"]],
    ["  padded . ", ["padded ."]],
    ["", []],
    [" \t ", []],
  ])("%j", (text, sentences) => expect(splitSentences(text)).toEqual(sentences));
});

describe("speaker and sentence end", () => {
  it.each([
    ["mic", "en", "user"],
    ["sys", "ko", "system"],
    ["other", "ko", "user"],
    ["other", "en", "system"],
    [undefined, undefined, "system"],
  ])("source %s, language %s → %s", (source, language, speaker) =>
    expect(speakerOf({ source, language })).toBe(speaker),
  );

  it.each([
    ["Done.", true],
    ["Done?  ", true],
    ['Done."', true],
    ["(Done.)", true],
    ["Done.]", true],
    ["Done,", false],
    ["Done.x", false],
    ['Done.")', false],
  ])("%j ends a sentence: %s", (text, ends) => expect(endsSentence(text)).toBe(ends));
});
