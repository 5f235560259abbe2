import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LiveTranscript } from "./LiveTranscript";
import type { LivePartial, Utterance } from "./transcript";

const u = (id: number, speaker: "user" | "system", enText: string): Utterance => ({
  id,
  time: "10:00:00",
  speaker,
  enText,
});

function draw(utterances: Utterance[], partial: LivePartial | null) {
  const { container } = render(<LiveTranscript utterances={utterances} partial={partial} />);
  return {
    rows: [...container.querySelectorAll(".live-row")].map((r) => ({
      text: r.querySelector(".live-text")!.textContent,
      time: r.querySelector(".live-time")!.textContent,
      pending: r.classList.contains("pending"),
    })),
    tail: container.querySelector(".partial-tail")?.textContent ?? null,
    placeholder: container.querySelector(".placeholder")?.textContent ?? null,
  };
}

describe("live transcript drawing", () => {
  it.each([
    [
      "a partial of the same speaker after a pending utterance is its tail",
      [u(1, "user", "so we")],
      { text: "should ship", speaker: "user" },
      "so we should ship",
      1,
    ],
    [
      "after a question mark the partial gets its own row",
      [u(1, "user", "Ready?")],
      { text: "yes", speaker: "user" },
      "Ready?",
      2,
    ],
    [
      "another speaker's partial gets its own row",
      [u(1, "user", "so we")],
      { text: "hmm", speaker: "system" },
      "so we",
      2,
    ],
    ["an empty partial draws nothing", [u(1, "user", "so we")], { text: "", speaker: "user" }, "so we", 1],
  ] as const)("%s", (_, utterances, partial, firstText, rowCount) => {
    const d = draw([...utterances], partial);
    expect(d.rows[0].text).toBe(firstText);
    expect(d.rows).toHaveLength(rowCount);
    if (rowCount === 2) expect(d.rows[1]).toEqual({ text: partial.text, time: "···", pending: false });
  });

  it("marks utterances without a sentence end as pending and shows the placeholder when empty", () => {
    const d = draw([u(1, "user", "Done."), u(2, "system", "and then")], null);
    expect(d.rows.map((r) => r.pending)).toEqual([false, true]);
    expect(draw([], null).placeholder).toBeTruthy();
    expect(draw([], { text: "", speaker: "user" }).placeholder).toBeTruthy();
  });
});
