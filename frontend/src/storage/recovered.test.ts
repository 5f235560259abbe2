import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/fakeBridge";
import { RECOVERED_PREVIEW, recoverMeetings, utterancesOf, type KeptFinal } from "./recovered";

const T0 = new Date(2026, 2, 4, 10, 0, 0).getTime();
const at = (ms: number, source: string, text: string, language: string | null = "en"): KeptFinal =>
  ({ source, text, language, arrived_at: T0 + ms }) as KeptFinal;

describe("the utterances of a recovered recording", () => {
  it.each<[string, KeptFinal[], [string, string, string][]]>([
    ["nothing kept", [], []],
    [
      "the first piece's sentences stand apart; a piece of the same speaker within 3 s joins",
      [at(0, "sys", "Welcome back. Today we"), at(1_500, "sys", "look at the plan.")],
      [
        ["10:00:00", "system", "Welcome back."],
        ["10:00:00", "system", "Today we look at the plan."],
      ],
    ],
    [
      "another speaker, or a pause of 3 s, starts a new utterance at its own time",
      [at(0, "sys", "First point"), at(1_000, "mic", "네 알겠습니다", "ko"), at(4_200, "mic", "Next")],
      [
        ["10:00:00", "system", "First point"],
        ["10:00:01", "user", "네 알겠습니다"],
        ["10:00:04", "user", "Next"],
      ],
    ],
    [
      "a piece without words adds nothing",
      [at(0, "mic", "  "), at(500, "mic", "Hello.")],
      [["10:00:00", "user", "Hello."]],
    ],
  ])("%s", (_, finals, expected) => {
    const utterances = utterancesOf(finals);
    expect(utterances.map((u) => [u.time, u.speaker, u.enText])).toEqual(expected);
    expect(utterances.map((u) => u.id)).toEqual(expected.map((_, i) => i + 1));
  });
});

describe("recoverMeetings", () => {
  it("stores each leftover with the transcript kept beside it, or says none was kept", async () => {
    const bridge = installFakeBridge();
    const stats = { seconds_captured: 12.5, mic_seconds_captured: 3, audio_dir: "/d/audio/1" };
    bridge.on("recover_recordings", () => [
      { started_at: T0, stats, finals: [at(2_000, "mic", "Can you hear me? Yes"), at(3_000, "mic", "good.")] },
      // An older back end's answer has no finals at all.
      { started_at: T0 + 60_000, stats: { ...stats, audio_dir: "/d/audio/2" } },
    ]);
    const {
      meetings: [spoken, silent],
    } = await recoverMeetings([], T0 + 120_000);
    expect(spoken.transcript).toEqual([
      { id: 1, time: "10:00:02", speaker: "user", enText: "Can you hear me?" },
      { id: 2, time: "10:00:02", speaker: "user", enText: "Yes good." },
    ]);
    expect(spoken.preview).toBe("Can you hear me?");
    expect(spoken.durationSec).toBe(12);
    expect(silent.transcript).toEqual([]);
    expect(silent.preview).toBe(RECOVERED_PREVIEW);
  });
});
