import { describe, expect, it } from "vitest";
import { notYetKept, resumedLive, type HeardFinal } from "./resume";
import { applyFinal, initialLiveState, type KeptFinal } from "./transcript";

const T0 = new Date(2026, 2, 4, 10, 0, 0).getTime();
const kept = (ms: number, source: string, text: string, language: string | null = "en"): KeptFinal =>
  ({ source, text, language, arrived_at: T0 + ms }) as KeptFinal;
const heard = (ms: number, source: string, text: string, language?: string): HeardFinal => ({
  payload: language === undefined ? { source, text } : { source, text, language },
  at: T0 + ms,
});
const texts = (list: HeardFinal[]) => list.map((h) => h.payload.text);

describe("the finals heard while the page asked for the kept ones", () => {
  const A = kept(0, "sys", "A.");
  const B = kept(1_000, "mic", "B.", "ko");
  const C = kept(2_000, "sys", "C.");
  it.each<[string, KeptFinal[], HeardFinal[], string[]]>([
    ["none heard", [A, B], [], []],
    ["none kept yet: all are new", [], [heard(0, "sys", "A.", "en")], ["A."]],
    [
      "all heard were sent before the answer",
      [A, B, C],
      [heard(1, "mic", "B.", "ko"), heard(2, "sys", "C.", "en")],
      [],
    ],
    [
      "the first heard were sent before the answer, the rest after",
      [A, B],
      [heard(1, "mic", "B.", "ko"), heard(3, "sys", "D.", "en"), heard(4, "sys", "E.", "en")],
      ["D.", "E."],
    ],
    ["all heard were sent after the answer", [A, B], [heard(3, "sys", "A.", "en")], ["A."]],
    [
      "the same words again after the answer stay",
      [A, B, A],
      [heard(5, "sys", "A.", "en"), heard(6, "sys", "A.", "en")],
      ["A."],
    ],
    ["another source's same words are new", [A], [heard(3, "mic", "A.", "en")], ["A."]],
    ["a piece without a language matches one kept as null", [kept(0, "sys", "F.", null)], [heard(1, "sys", "F.")], []],
  ])("%s", (_, list, got, expected) => {
    expect(texts(notYetKept(list, got))).toEqual(expected);
  });
});

describe("the live state of a recording picked up again", () => {
  it("is what the live view made of the same finals, and goes on merging from there", () => {
    const finals = [
      kept(0, "sys", "Welcome back. Today we"),
      kept(1_500, "sys", "look at the plan."),
      kept(2_000, "mic", "네 알겠습니다", "ko"),
    ];
    let live = initialLiveState();
    for (const f of finals) live = applyFinal(live, f, f.arrived_at);
    live = applyFinal(live, { source: "mic", text: "좋아요.", language: "ko" }, T0 + 2_500);

    const resumed = resumedLive(initialLiveState(), { startedAt: T0 - 5_000, finals }, [
      heard(2_000, "mic", "네 알겠습니다", "ko"),
      heard(2_500, "mic", "좋아요.", "ko"),
    ]);
    expect(resumed).toEqual(live);
    expect(resumed.utterances.map((u) => [u.id, u.time, u.speaker, u.enText])).toEqual([
      [1, "10:00:00", "system", "Welcome back."],
      [2, "10:00:00", "system", "Today we look at the plan."],
      [3, "10:00:02", "user", "네 알겠습니다 좋아요."],
    ]);
  });

  it("asked again, adds only the finals kept since the first answer", () => {
    const first = [kept(0, "sys", "One.")];
    const second = [...first, kept(1_000, "sys", "Two."), kept(5_000, "mic", "Three.")];
    const shown = resumedLive(initialLiveState(), { startedAt: T0, finals: first }, []);
    const again = resumedLive(shown, { startedAt: T0, finals: second }, [heard(5_000, "mic", "Three.", "en")], 1);
    expect(again.utterances.map((u) => [u.id, u.enText])).toEqual([
      [1, "One. Two."],
      [2, "Three."],
    ]);
  });
});
