// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FinalizeResult } from "../storage/sessions";
import { jumpRange, onepagerText, outlineText, transcriptText } from "./copyFormats";

const topics = [
  { topic_title: "A", bullets: ["a1", "a2"], ref_utterance_ids: [1, 2] },
  { topic_title: "B", bullets: ["b1"], ref_utterance_ids: [0, 0] },
];
const note = (over: Partial<FinalizeResult>): FinalizeResult => ({
  tldr: "",
  outline: [],
  onepager: "",
  quote: null,
  ...over,
});

describe("copy formats", () => {
  it.each<[string, FinalizeResult, string]>([
    [
      "quote, tldr and topics",
      note({ quote: "Q", tldr: "T", outline: topics }),
      "> Q\n\nT\n\n## A\n\n- a1\n- a2\n\n## B\n\n- b1",
    ],
    ["no quote starts with the tldr", note({ tldr: "T", outline: topics.slice(0, 1) }), "T\n\n## A\n\n- a1\n- a2"],
    ["neither quote nor tldr starts with the heading", note({ outline: topics.slice(1) }), "## B\n\n- b1"],
    ["a topic without bullets", note({ outline: [{ topic_title: "C", bullets: [], ref_utterance_ids: [] }] }), "## C"],
    ["an empty note is empty", note({}), ""],
  ])("outline: %s", (_, n, text) => expect(outlineText(n)).toBe(text));

  it.each<[string, FinalizeResult, string]>([
    ["with a quote", note({ quote: "Q", onepager: "# Title\n\nBody\n" }), "> Q\n\n# Title\n\nBody"],
    ["without a quote", note({ onepager: "  Body  " }), "Body"],
    ["an empty quote is no quote", note({ quote: "", onepager: "Body" }), "Body"],
  ])("one-pager: %s", (_, n, text) => expect(onepagerText(n)).toBe(text));

  it("transcript: one line per utterance and no final line feed", () => {
    expect(
      transcriptText([
        { id: 1, time: "10:00:01", speaker: "user", enText: "안녕하세요" },
        { id: 2, time: "10:00:04", speaker: "system", enText: "Hello." },
      ]),
    ).toBe("[10:00:01] user: 안녕하세요\n[10:00:04] system: Hello.");
    expect(transcriptText([])).toBe("");
  });

  it.each<[unknown, [number, number] | null]>([
    [
      [4, 7],
      [4, 7],
    ],
    [[0, 0], null],
    [
      [0, 3],
      [0, 3],
    ],
    [[5], null],
    [[1, 2, 3], null],
    [[], null],
    [undefined, null],
    [["1", "2"], null],
  ])("jump range of %j is %j", (ids, range) => expect(jumpRange(ids)).toEqual(range));
});
