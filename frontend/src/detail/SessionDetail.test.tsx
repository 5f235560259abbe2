import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PREFS_KEY } from "../prefs/preferences";
import type { SessionRecord, StoredNote } from "../storage/sessions";
import { NOTE, shellWithCommands, STATS } from "../test-support";
import { FIRST_ROWS, SessionDetail } from "./SessionDetail";

const transcript = Array.from({ length: 8 }, (_, i) => ({
  id: i + 1,
  time: `10:00:0${i}`,
  speaker: (i % 2 ? "system" : "user") as "user" | "system",
  enText: `Utterance ${i + 1}.`,
}));

function meeting(over: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id: 1_700_000_000_000,
    startedAt: new Date(2026, 2, 4, 9, 5).getTime(),
    endedAt: new Date(2026, 2, 4, 9, 10).getTime(),
    durationSec: 305,
    title: "Meeting · 09:05",
    preview: "Utterance 1.",
    stats: STATS,
    transcript,
    ...over,
  };
}

const stored = (over: Partial<StoredNote>): StoredNote => ({
  ...NOTE,
  generatedAt: "2026-03-04T09:11:00.000Z",
  ...over,
});

function show(m: SessionRecord, onUpdate = vi.fn()) {
  render(<SessionDetail meeting={m} onBack={() => {}} onUpdate={onUpdate} />);
  return onUpdate;
}

describe("session detail: the note", () => {
  it.each<[string, Partial<StoredNote>, string[], string[]]>([
    [
      "a full note",
      {},
      ["Ship it.", "They agreed to ship.", "Outline", "Shipping", "ship on Friday"],
      ["Generate note"],
    ],
    [
      "only quote and tldr: no middle section",
      { outline: [], onepager: "   " },
      ["Ship it.", "They agreed to ship."],
      ["Outline", "One-pager", "Generate note"],
    ],
    [
      "no outline but a one-pager",
      { outline: [], quote: null },
      ["Murlowen found no organising theme.", "They agreed to ship."],
      ["Ship it."],
    ],
    [
      "missing fields render what there is",
      { outline: undefined as never, quote: undefined, tldr: undefined as never, onepager: undefined as never },
      ["Meeting · 09:05"],
      ["Outline", "Generate note"],
    ],
  ])("%s", (_, over, present, absent) => {
    shellWithCommands();
    show(meeting({ finalSummary: stored(over) }));
    for (const t of present) expect(screen.getAllByText(t).length).toBeGreaterThan(0);
    for (const t of absent) expect(screen.queryByText(t)).toBeNull();
  });

  it("renders the one-pager as plain Markdown: raw HTML as text, unsafe links dropped", () => {
    shellWithCommands();
    const onepager = "## Plan\n\n<b>bold?</b> [site](https://example.com) [bad](javascript:alert(1))";
    show(meeting({ finalSummary: stored({ onepager }) }));
    fireEvent.click(screen.getByRole("tab", { name: "One-pager" }));
    expect(screen.getByRole("heading", { name: "Plan" })).toBeInTheDocument();
    expect(screen.getByText(/<b>bold\?<\/b>/)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "site" })).toHaveAttribute("href", "https://example.com");
    expect(screen.getByText("bad").getAttribute("href") ?? "").not.toContain("javascript");
  });

  it("shows the header line and the stored note's time", () => {
    shellWithCommands();
    show(meeting({ finalSummary: stored({}) }));
    expect(screen.getByText(/· 09:05 · 5:05 · 8 utterances$/)).toBeInTheDocument();
    expect(screen.getByText(/^Murlowen · \d\d:\d\d$/)).toBeInTheDocument();
  });
});

describe("session detail: finalizing", () => {
  it("finalizes once on showing, stores the note and offers no regeneration", async () => {
    const bridge = shellWithCommands();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ provider_mode: "byok" }));
    const onUpdate = show(meeting());
    expect(screen.getByText("Finalizing the note…")).toBeInTheDocument();
    await screen.findByText("They agreed to ship.");
    expect(bridge.callsOf("finalize_session")).toEqual([{ transcript, providerMode: "byok" }]);
    expect(onUpdate).toHaveBeenCalledTimes(1);
    const saved = onUpdate.mock.calls[0][0] as SessionRecord;
    expect(Object.keys(saved.finalSummary!)).toEqual(["tldr", "outline", "onepager", "quote", "generatedAt"]);
    expect(saved.finalSummary!.generatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(screen.queryByRole("button", { name: /Generate note|Regenerate/ })).toBeNull();
  });

  it("shows the failure with Regenerate, which tries again", async () => {
    const bridge = shellWithCommands();
    bridge.on("finalize_session", () => {
      throw "relay returned 502";
    });
    show(meeting());
    expect(await screen.findByText("Finalize failed — relay returned 502")).toBeInTheDocument();
    bridge.on("finalize_session", () => NOTE);
    fireEvent.click(screen.getByRole("button", { name: "Regenerate" }));
    await screen.findByText("They agreed to ship.");
    expect(bridge.callsOf("finalize_session")).toHaveLength(2);
  });

  it("with automatic notes off waits for Generate note; an empty meeting offers nothing", async () => {
    const bridge = shellWithCommands();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
    show(meeting());
    expect(bridge.callsOf("finalize_session")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Generate note" }));
    await screen.findByText("They agreed to ship.");
  });

  it("an empty transcript: no button, no loading line, placeholder when opened, no copy", () => {
    const bridge = shellWithCommands();
    show(meeting({ transcript: [] }));
    expect(bridge.callsOf("finalize_session")).toEqual([]);
    expect(screen.queryByRole("button", { name: "Generate note" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Full transcript \(0\)/ }));
    expect(screen.getByText("Nothing was heard in this session.")).toBeInTheDocument();
    expect(screen.queryByTitle("Transcript 복사")).toBeNull();
  });
});

describe("session detail: jump, copy and audio", () => {
  it("a jumpable topic opens the transcript and highlights its range for 1.5 s", async () => {
    shellWithCommands();
    vi.useFakeTimers();
    try {
      const outline = [
        { topic_title: "Range", bullets: [], ref_utterance_ids: [4, 7] },
        { topic_title: "Unmapped", bullets: [], ref_utterance_ids: [0, 0] },
      ];
      show(meeting({ finalSummary: stored({ outline }) }));
      expect(screen.getByText("Unmapped")).not.toHaveAttribute("title");
      const heading = screen.getByText("Range");
      expect(heading).toHaveAttribute("title", "transcript 의 해당 위치로 이동");
      fireEvent.click(heading);
      const lit = () =>
        [...document.querySelectorAll(".transcript-row.highlight")].map((r) => r.getAttribute("data-transcript-id"));
      expect(lit()).toEqual(["4", "5", "6", "7"]);
      act(() => vi.advanceTimersByTime(1499));
      expect(lit()).toHaveLength(4);
      act(() => vi.advanceTimersByTime(1));
      expect(lit()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("draws a long transcript in slices and a jump draws its target at once", async () => {
    shellWithCommands();
    const long = Array.from({ length: 1000 }, (_, i) => ({
      id: i + 1,
      time: "10:00:00",
      speaker: "system" as const,
      enText: `Line ${i + 1}.`,
    }));
    const outline = [{ topic_title: "Late topic", bullets: [], ref_utterance_ids: [500, 505] }];
    show(meeting({ transcript: long, finalSummary: stored({ outline }) }));
    const count = () => document.querySelectorAll(".transcript-row").length;
    fireEvent.click(screen.getByRole("button", { name: /Full transcript \(1000\)/ }));
    expect(count()).toBe(FIRST_ROWS);
    await waitFor(() => expect(count()).toBe(1000));
    cleanup();
    show(meeting({ transcript: long, finalSummary: stored({ outline }) }));
    fireEvent.click(screen.getByText("Late topic"));
    expect(count()).toBeLessThan(1000);
    expect(document.querySelector('[data-transcript-id="500"]')).toHaveClass("highlight");
  });

  it("copies the outline and the transcript in their formats and confirms for 1.2 s", async () => {
    shellWithCommands();
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (t: string) => (writes.push(t), Promise.resolve()) },
    });
    show(meeting({ finalSummary: stored({}) }));
    fireEvent.click(screen.getByTitle("Outline 복사"));
    expect(await screen.findByText("Copied ✓")).toBeInTheDocument();
    fireEvent.click(screen.getByTitle("Transcript 복사"));
    await waitFor(() => expect(writes).toHaveLength(2));
    expect(writes[0]).toBe("> Ship it.\n\nThey agreed to ship.\n\n## Shipping\n\n- ship on Friday");
    expect(writes[1].split("\n")[0]).toBe("[10:00:00] user: Utterance 1.");
    await waitFor(() => expect(screen.queryByText("Copied ✓")).toBeNull(), { timeout: 2500 });
  });

  it("a failed clipboard write only warns", async () => {
    shellWithCommands();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error("denied")) },
    });
    show(meeting({ finalSummary: stored({}) }));
    fireEvent.click(screen.getByTitle("Outline 복사"));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[copy] failed:", expect.any(Error)));
    expect(screen.queryByText("Copied ✓")).toBeNull();
  });

  it.each([
    ["no folder", { ...STATS, audio_dir: null }, null, "Audio not saved for this session."],
    ["a failing listing", STATS, "folder vanished", "Failed to load audio: folder vanished"],
  ])("audio with %s", async (_, stats, error, text) => {
    const bridge = shellWithCommands();
    if (error)
      bridge.on("list_audio_segments", () => {
        throw error;
      });
    show(meeting({ stats, finalSummary: stored({}) }));
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("plays the first file from the shell's media address, buffered whole; an empty list says no audio", async () => {
    const bridge = shellWithCommands();
    show(meeting({ finalSummary: stored({}) }));
    const slider = await screen.findByRole("slider", { name: "System seek" });
    expect(slider).toHaveAttribute("aria-valuemax", "2");
    const audio = document.querySelector("audio")!;
    expect(audio.getAttribute("src")).toBe("http://127.0.0.1:9/secret/%2Fa%2Fsys.opus");
    // Buffered whole: the engine streams "metadata"-only files through a demuxer that loses
    // their length and refuses seeks.
    expect(audio.getAttribute("preload")).toBe("auto");
    expect(screen.getByText("no audio")).toBeInTheDocument();
    expect(bridge.callsOf("list_audio_segments")).toEqual([{ dir: STATS.audio_dir }]);
  });

  it("plays segments not yet joined as one stream from the media server, and a lone file as it is", async () => {
    const bridge = shellWithCommands();
    bridge.on("list_audio_segments", () => ({
      sys: ["/a/sys-000000.opus", "/a/sys-000001.opus", "/a/sys-000002.opus"],
      mic: ["/a/mic-000000.opus"],
    }));
    show(meeting({ finalSummary: stored({}) }));
    await screen.findByRole("slider", { name: "Mic seek" });
    expect([...document.querySelectorAll("audio")].map((a) => a.getAttribute("src"))).toEqual([
      "http://127.0.0.1:9/secret/%2Fa%2Fsys-000000.opus?joined=1",
      "http://127.0.0.1:9/secret/%2Fa%2Fmic-000000.opus",
    ]);
  });

  it("the seek slider answers the arrow keys (5 s), Home and End, and says where it stands", async () => {
    shellWithCommands();
    try {
      show(meeting({ stats: { ...STATS, seconds_captured: 60 }, finalSummary: stored({}) }));
      const slider = await screen.findByRole("slider", { name: "System seek" });
      const steps: [string, string][] = [
        ["ArrowRight", "5"],
        ["ArrowRight", "10"],
        ["ArrowLeft", "5"],
        ["End", "60"],
        ["ArrowRight", "60"],
        ["Home", "0"],
        ["ArrowLeft", "0"],
      ];
      for (const [key, now] of steps) {
        fireEvent.keyDown(slider, { key });
        expect(slider, key).toHaveAttribute("aria-valuenow", now);
      }
      expect(slider).toHaveAttribute("aria-valuetext", "0:00 of 1:00");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("leaving the view empties the players, so their pipelines and buffered files go at once", async () => {
    shellWithCommands();
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    try {
      const { unmount } = render(
        <SessionDetail meeting={meeting({ finalSummary: stored({}) })} onBack={() => {}} onUpdate={vi.fn()} />,
      );
      await waitFor(() => expect(document.querySelector("audio")?.getAttribute("src")).toBeTruthy());
      const audio = document.querySelector("audio")!;
      expect(load).not.toHaveBeenCalled();
      unmount();
      expect(audio.hasAttribute("src")).toBe(false);
      expect(load).toHaveBeenCalledTimes(1);
    } finally {
      load.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("the first Play reloads the file and starts from where the player stands; later ones resume", async () => {
    shellWithCommands();
    const calls: string[] = [];
    const proto = HTMLMediaElement.prototype;
    const spies = [
      vi.spyOn(proto, "load").mockImplementation(() => void calls.push("load")),
      vi.spyOn(proto, "play").mockImplementation(function (this: HTMLMediaElement) {
        calls.push(`play at ${this.currentTime}`);
        return Promise.resolve();
      }),
      vi.spyOn(proto, "pause").mockImplementation(() => void calls.push("pause")),
    ];
    try {
      show(meeting({ stats: { ...STATS, seconds_captured: 60 }, finalSummary: stored({}) }));
      const slider = await screen.findByRole("slider", { name: "System seek" });
      await waitFor(() => expect(document.querySelector("audio")!.getAttribute("src")).toBeTruthy());
      fireEvent.keyDown(slider, { key: "End" });
      fireEvent.keyDown(slider, { key: "ArrowLeft" });
      fireEvent.click(screen.getAllByRole("button", { name: "Play" })[0]);
      fireEvent.click(screen.getByRole("button", { name: "Pause" }));
      fireEvent.click(screen.getAllByRole("button", { name: "Play" })[0]);
      expect(calls).toEqual(["load", "play at 55", "pause", "play at 55"]);
    } finally {
      spies.forEach((s) => s.mockRestore());
      vi.unstubAllGlobals();
    }
  });
});
