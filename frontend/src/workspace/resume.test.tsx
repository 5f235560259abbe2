import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PREFS_KEY } from "../prefs/preferences";
import type { KeptFinal } from "../live/transcript";
import type { SessionRecord } from "../storage/sessions";
import { shellWithCommands, STATS, WorkspaceHarness } from "../test-support";

const final = (ago: number, source: string, text: string, language = "en"): KeptFinal => ({
  source,
  text,
  language,
  arrived_at: Date.now() - ago,
});

const rows = () =>
  [...screen.getByTestId("live-list").querySelectorAll(".live-row")].map(
    (r) => r.querySelector(".live-text")?.textContent,
  );
const status = () => document.querySelector(".controls-status")?.textContent?.trim();

/** The page loaded again while the back end records: `answers` are its answers to the page's asks. */
function loadedDuringARecording(answers: Array<() => unknown>) {
  localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
  const bridge = shellWithCommands();
  let asked = 0;
  bridge.on("capture_status", () => answers[Math.min(asked++, answers.length - 1)]());
  let sessions: SessionRecord[] = [];
  render(<WorkspaceHarness onSessions={(s) => (sessions = s)} />);
  return { bridge, sessions: () => sessions, asked: () => asked };
}

describe("a page loaded again during a recording", () => {
  it("shows it as it was: recording since its real start, its transcript, and Stop stores it once", async () => {
    const startedAt = Date.now() - 65_000;
    const finals = [
      final(10_000, "sys", "Welcome back. Today we"),
      final(9_000, "sys", "look at the plan."),
      final(2_000, "mic", "네.", "ko"),
    ];
    const capture = { recording: true, started_at: startedAt, audio_dir: STATS.audio_dir, finals };
    const { bridge, sessions, asked } = loadedDuringARecording([() => capture]);

    await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
    await waitFor(() => expect(asked()).toBe(2));
    expect(screen.getByRole("button", { name: "Start" })).toBeDisabled();
    expect(status()).toBe("Recording…");
    expect(document.querySelector(".level-meter.active")).not.toBeNull();
    expect(screen.getByLabelText("timer").textContent).toMatch(/^01:0[5-7]$/);
    expect(rows()).toEqual(["Welcome back.", "Today we look at the plan.", "네."]);

    // Live pieces go on from there.
    act(() => bridge.dispatch("stt_final", { text: "Next point.", language: "en", source: "sys" }));
    expect(rows()).toHaveLength(4);

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await screen.findByRole("button", { name: "← Back" });
    expect(bridge.callsOf("start_capture")).toEqual([]);
    expect(bridge.callsOf("stop_capture")).toHaveLength(1);
    await waitFor(() => expect(bridge.callsOf("confirm_recovered")).toEqual([{ dirs: [STATS.audio_dir] }]));
    expect(sessions()).toHaveLength(1);
    const [meeting] = sessions();
    expect(meeting.startedAt).toBe(startedAt);
    expect(meeting.durationSec).toBeGreaterThanOrEqual(65);
    expect(meeting.transcript.map((u) => [u.id, u.speaker, u.enText])).toEqual([
      [1, "system", "Welcome back."],
      [2, "system", "Today we look at the plan."],
      [3, "user", "네."],
      [4, "system", "Next point."],
    ]);
  });

  it("loses no final sent while it asks, and shows none twice", async () => {
    const A = final(8_000, "sys", "First.");
    const B = final(0, "mic", "Second.");
    let bridge!: ReturnType<typeof shellWithCommands>;
    const answers = [
      () => ({ recording: true, started_at: Date.now() - 10_000, finals: [A] }),
      // The second ask: B is sent before the answer is made and C after, both heard meanwhile.
      () => {
        bridge.dispatch("stt_final", { text: "Second.", language: "en", source: "mic" });
        const answer = { recording: true, started_at: Date.now() - 10_000, finals: [A, B] };
        bridge.dispatch("stt_final", { text: "Third.", language: "en", source: "mic" });
        return answer;
      },
    ];
    const page = loadedDuringARecording(answers);
    bridge = page.bridge;
    await waitFor(() => expect(page.asked()).toBe(2));
    await waitFor(() => expect(rows()).toEqual(["First.", "Second. Third."]));
    act(() => bridge.dispatch("stt_final", { text: "Fourth.", language: "en", source: "sys" }));
    expect(rows()).toEqual(["First.", "Second. Third.", "Fourth."]);
  });

  it.each([
    ["no recording runs", () => ({ recording: false })],
    [
      "the back end cannot say",
      () => {
        throw "unknown command capture_status";
      },
    ],
  ])("shows the library when %s", async (_, answer) => {
    const { bridge, asked } = loadedDuringARecording([answer]);
    await waitFor(() => expect(asked()).toBe(1));
    await screen.findByText("no meetings yet");
    expect(bridge.listenerCount("stt_final")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    expect(status()).toBe("Idle");
    expect(screen.getByRole("button", { name: "Start" })).toBeEnabled();
  });

  it("a recording that ended before the second answer is shown stopped", async () => {
    const { asked } = loadedDuringARecording([
      () => ({ recording: true, started_at: Date.now() - 3_000, finals: [final(1_000, "sys", "Kept.")] }),
      () => ({ recording: false }),
    ]);
    await waitFor(() => expect(asked()).toBe(2));
    await waitFor(() => expect(status()).toBe("Idle"));
    expect(rows()).toEqual(["Kept."]);
    expect(screen.getByRole("button", { name: "Stop" })).toBeDisabled();
  });
});
