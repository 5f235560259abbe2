import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PREFS_KEY } from "../prefs/preferences";
import type { SessionRecord } from "../storage/sessions";
import { shellWithCommands, STATS, WorkspaceHarness } from "../test-support";

const APP_COMMANDS = new Set(["start_capture", "stop_capture", "record_usage", "finalize_session"]);

/** A workspace recording: Record, then Start, until Stop can be pressed. */
async function startRecording() {
  let sessions: SessionRecord[] = [];
  const bridge = shellWithCommands();
  render(<WorkspaceHarness onSessions={(s) => (sessions = s)} />);
  fireEvent.click(screen.getByRole("button", { name: /Record/ }));
  fireEvent.click(screen.getByRole("button", { name: "Start" }));
  await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
  return { bridge, sessions: () => sessions };
}

async function recordAndStop(finals: string[], partial?: string) {
  const { bridge, sessions } = await startRecording();
  act(() => {
    for (const text of finals) bridge.dispatch("stt_final", { text, language: "en", source: "sys" });
    if (partial) bridge.dispatch("stt_partial", { text: partial, language: "ko", source: "mic" });
  });
  fireEvent.click(screen.getByRole("button", { name: "Stop" }));
  await screen.findByRole("button", { name: "← Back" });
  return { bridge, sessions };
}

describe("recording view: start and stop road", () => {
  it.each([
    ["auto notes on, one utterance", true, ["Hello there."], true],
    ["auto notes off", false, ["Hello there."], false],
    ["auto notes on, nothing heard", true, [], false],
  ])("%s", async (_, auto, finals, finalizes) => {
    localStorage.setItem(
      PREFS_KEY,
      JSON.stringify({ auto_summarize: auto, provider_mode: "byok", stt_language_mic: "ko", stt_language_sys: "en" }),
    );
    const { bridge } = await recordAndStop(finals);
    if (finalizes) await screen.findByText("They agreed to ship.");
    const commands = bridge.commandNames().filter((c) => APP_COMMANDS.has(c));
    expect(commands).toEqual(
      finalizes
        ? ["start_capture", "stop_capture", "record_usage", "finalize_session"]
        : ["start_capture", "stop_capture", "record_usage"],
    );
    expect(bridge.callsOf("start_capture")).toEqual([{ providerMode: "byok", micLanguage: "ko", sysLanguage: "en" }]);
    const [usage] = bridge.callsOf("record_usage");
    expect(Number.isInteger(usage.durationSec)).toBe(true);
    expect(usage.durationSec as number).toBeGreaterThanOrEqual(1);
    if (finalizes) {
      expect(bridge.callsOf("finalize_session")).toEqual([
        {
          transcript: [expect.objectContaining({ id: 1, speaker: "system", enText: "Hello there." })],
          providerMode: "byok",
        },
      ]);
    } else if (finals.length > 0) {
      expect(screen.getByRole("button", { name: "Generate note" })).toBeInTheDocument();
    } else {
      expect(screen.queryByRole("button", { name: "Generate note" })).toBeNull();
    }
  });

  it("logs the stop road in order and saves the meeting with the partial as its last utterance", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
    const { bridge, sessions } = await recordAndStop(["First thing. Second thing."], "마지막 말");
    await waitFor(() =>
      expect(bridge.callsOf("log_frontend").map((a) => a.msg)).toContain("handleStop persistSessions resolved"),
    );
    const logs = bridge.callsOf("log_frontend").map((a) => String(a.msg));
    expect(logs.map((m) => m.replace(/=.*/, "="))).toEqual([
      "RecordingControls.handleStop click",
      "stop_capture returned, calling onStop",
      "handleStop fired stats=",
      "handleStop saving session id=",
      "onStop returned",
      "handleStop persistSessions resolved",
    ]);
    expect(logs[3]).toMatch(/^handleStop saving session id=\d+ rows=3 sessions_len_before=0$/);
    const [meeting] = sessions();
    expect(meeting.transcript.map((u) => [u.id, u.speaker, u.enText])).toEqual([
      [1, "system", "First thing."],
      [2, "system", "Second thing."],
      [3, "user", "마지막 말"],
    ]);
    expect(meeting.preview).toBe("First thing.");
    expect(meeting.title).toMatch(/^Meeting · \d\d:\d\d$/);
    expect(meeting.stats.audio_dir).toBe("/home/u/.local/share/app/audio/1");
    const upserts = bridge.callsOf("plugin:sql|execute");
    expect(upserts.length).toBeGreaterThan(0);
    expect((upserts.at(-1)!.values as unknown[])[9]).toBeNull();
  });

  it("lets the recording's folder go only once its meeting is stored", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
    const { bridge } = await recordAndStop(["Hello there."]);
    // Until then the back end holds the folder, so another copy on this home leaves it alone.
    await waitFor(() => expect(bridge.callsOf("confirm_recovered")).toEqual([{ dirs: [STATS.audio_dir] }]));
    const commands = bridge.commandNames();
    expect(commands.lastIndexOf("plugin:sql|execute")).toBeLessThan(commands.indexOf("confirm_recovered"));
  });

  it.each([
    ["start", "start_capture", "Screen recording permission denied"],
    ["stop", "stop_capture", "No capture in progress"],
  ])("a failed %s goes back to the library with the error line", async (which, cmd, message) => {
    const bridge = shellWithCommands();
    bridge.on(cmd, () => {
      throw message;
    });
    render(<WorkspaceHarness />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    if (which === "stop") {
      await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
      fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    }
    expect(await screen.findByText("Error: " + message)).toBeInTheDocument();
    expect(screen.getByText("no meetings yet")).toBeInTheDocument();
    if (which === "stop") {
      expect(bridge.callsOf("log_frontend").map((a) => a.msg)).toContain("stop_capture or onStop threw: " + message);
      expect(bridge.callsOf("plugin:sql|execute")).toEqual([]);
    }
  });

  it("saves a meeting whose recording is incomplete and says why", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
    const why = "System audio encoder worker failed: [sys] Failed to write audio packet: No space left on device";
    const bridge = shellWithCommands();
    bridge.on("stop_capture", () => ({ seconds_captured: 12, audio_dir: "/d/audio/7", error: why }));
    let sessions: SessionRecord[] = [];
    render(<WorkspaceHarness onSessions={(s) => (sessions = s)} />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
    act(() => bridge.dispatch("stt_final", { text: "Keep this.", language: "en", source: "sys" }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await screen.findByRole("button", { name: "← Back" });
    expect(screen.getByText("Recording incomplete: " + why)).toBeInTheDocument();
    const [meeting] = sessions;
    expect(meeting.stats).toEqual({ seconds_captured: 12, audio_dir: "/d/audio/7", error: why });
    expect(meeting.transcript.map((u) => u.enText)).toEqual(["Keep this."]);
    await waitFor(() => expect(bridge.callsOf("plugin:sql|execute").length).toBeGreaterThan(0));
  });

  it.each([
    ["a whole recording", { seconds_captured: 12, audio_dir: "/d/audio/7" }],
    ["an incomplete recording", { seconds_captured: 12, audio_dir: "/d/audio/7", error: "No space left on device" }],
  ])("a meeting that cannot be stored is neither listed nor opened, and the line says so: %s", async (_, stats) => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
    const { bridge, sessions } = await startRecording();
    bridge.on("stop_capture", () => stats);
    bridge.on("plugin:sql|execute", () => {
      throw "database or disk is full";
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    act(() => bridge.dispatch("stt_final", { text: "Keep this.", language: "en", source: "sys" }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(
      await screen.findByText(
        "Meeting not saved yet: database or disk is full. Its recording is kept, and it will be stored at the next start once there is space on the disk.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByText("no meetings yet")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "← Back" })).toBeNull();
    expect(sessions()).toEqual([]);
    expect(bridge.callsOf("log_frontend").map((a) => a.msg)).toContain(
      "handleStop persistSessions rejected: database or disk is full",
    );
    // The back end keeps the folder for the next start, which stores it as a recording left behind.
    expect(bridge.callsOf("confirm_recovered")).toEqual([]);
  });

  it("keeps the recording view when a filter or the dictations are chosen during a capture", async () => {
    const bridge = shellWithCommands();
    render(<WorkspaceHarness />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
    act(() => bridge.dispatch("stt_final", { text: "Still here.", language: "en", source: "mic" }));
    fireEvent.click(screen.getByRole("button", { name: /Today/ }));
    fireEvent.click(screen.getByRole("button", { name: /받아쓰기 기록/ }));
    expect(screen.getByText("Recording")).toBeInTheDocument();
    expect(screen.getByText("Still here.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    fireEvent.click(await screen.findByRole("button", { name: "← Back" }));
    expect(screen.getByRole("heading", { name: "Today" })).toBeInTheDocument();
  });

  it("hears transcript events only while the recording view is shown, and draws the last 200", async () => {
    const bridge = shellWithCommands();
    render(<WorkspaceHarness />);
    expect(bridge.listenerCount("stt_final")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    await waitFor(() => expect(bridge.listenerCount("stt_final")).toBe(1));
    act(() => {
      const text = Array.from({ length: 250 }, (_, i) => `Line ${i + 1}.`).join(" ");
      bridge.dispatch("stt_final", { text, language: "en", source: "sys" });
    });
    const rows = screen.getByTestId("live-list").querySelectorAll(".live-row");
    expect(rows).toHaveLength(200);
    expect(rows[0].textContent).toContain("Line 51.");
    fireEvent.click(screen.getByRole("button", { name: /받아쓰기 기록/ }));
    expect(bridge.listenerCount("stt_final")).toBe(0);
  });
});

describe("recording view: a hidden window", () => {
  const setHidden = (hidden: boolean) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  const rows = () => [...screen.getByTestId("live-list").querySelectorAll(".live-row")].map((r) => r.textContent);
  afterEach(() => {
    delete (document as { hidden?: boolean }).hidden;
  });

  it("draws nothing while hidden, shows every row once shown, and a stop while hidden keeps them all", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: false }));
    const { bridge, sessions } = await startRecording();
    act(() => bridge.dispatch("stt_final", { text: "Before hiding.", language: "en", source: "sys" }));
    expect(rows()).toHaveLength(1);

    act(() => setHidden(true));
    act(() => {
      bridge.dispatch("stt_final", { text: "While hidden.", language: "en", source: "mic" });
      bridge.dispatch("stt_partial", { text: "그리고", language: "ko", source: "sys" });
    });
    expect(rows()).toHaveLength(1);
    act(() => setHidden(false));
    expect(rows()).toEqual([
      expect.stringContaining("Before hiding."),
      expect.stringContaining("While hidden."),
      expect.stringContaining("그리고"),
    ]);

    // Stopped from the tray while hidden: the meeting holds what was heard meanwhile.
    act(() => setHidden(true));
    act(() => {
      bridge.dispatch("stt_final", { text: "Last words.", language: "en", source: "sys" });
      bridge.dispatch("stt_partial", { text: "마지막", language: "ko", source: "mic" });
    });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(sessions()).toHaveLength(1));
    expect(sessions()[0].transcript.map((u) => u.enText)).toEqual([
      "Before hiding.",
      "While hidden.",
      "Last words.",
      "마지막",
    ]);
  });
});

describe("recording view: a quit while recording", () => {
  // The calls that matter to a quit, in the order the page made them.
  const road = (bridge: ReturnType<typeof shellWithCommands>) =>
    bridge.calls
      .map((c) => c.cmd)
      .filter((c) => ["stop_capture", "plugin:sql|execute", "plugin:process|exit"].includes(c))
      .filter((c, i, all) => c !== "plugin:sql|execute" || all[i - 1] !== c);

  async function recording(stop: () => unknown) {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ auto_summarize: true }));
    let sessions: SessionRecord[] = [];
    const bridge = shellWithCommands();
    bridge.on("stop_capture", stop);
    render(<WorkspaceHarness onSessions={(s) => (sessions = s)} />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
    act(() => bridge.dispatch("stt_final", { text: "Keep this.", language: "en", source: "sys" }));
    return { bridge, sessions: () => sessions };
  }

  it("runs the stop road, stores the meeting with its transcript, then lets the application end", async () => {
    let answer!: (stats: unknown) => void;
    const { bridge, sessions } = await recording(() => new Promise((ok) => (answer = ok)));
    act(() => bridge.dispatch("quit_requested", null));
    await waitFor(() => expect(bridge.callsOf("stop_capture")).toHaveLength(1));
    expect(bridge.callsOf("plugin:process|exit")).toEqual([]);
    await act(async () => answer(STATS));
    await waitFor(() => expect(bridge.callsOf("plugin:process|exit")).toEqual([{ code: 0 }]));
    expect(road(bridge)).toEqual(["stop_capture", "plugin:sql|execute", "plugin:process|exit"]);
    expect(sessions()[0].transcript.map((u) => u.enText)).toEqual(["Keep this."]);
    const stored = bridge.callsOf("plugin:sql|execute").at(-1)!.values as unknown[];
    expect(JSON.parse(stored[7] as string)).toEqual([expect.objectContaining({ enText: "Keep this." })]);
  });

  it("waits for a stop already under way instead of stopping twice", async () => {
    let answer!: (stats: unknown) => void;
    const { bridge } = await recording(() => new Promise((ok) => (answer = ok)));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    act(() => bridge.dispatch("quit_requested", null));
    await waitFor(() => expect(bridge.callsOf("stop_capture")).toHaveLength(1));
    expect(bridge.callsOf("plugin:process|exit")).toEqual([]);
    await act(async () => answer(STATS));
    await waitFor(() => expect(bridge.callsOf("plugin:process|exit")).toHaveLength(1));
    expect(road(bridge)).toEqual(["stop_capture", "plugin:sql|execute", "plugin:process|exit"]);
  });

  it("still lets the application end when the stop fails", async () => {
    const { bridge } = await recording(() => Promise.reject("Capture thread panicked"));
    act(() => bridge.dispatch("quit_requested", null));
    await waitFor(() => expect(bridge.callsOf("plugin:process|exit")).toHaveLength(1));
    expect(road(bridge)).toEqual(["stop_capture", "plugin:process|exit"]);
  });

  it("without a recording lets the application end at once", async () => {
    const bridge = shellWithCommands();
    render(<WorkspaceHarness />);
    act(() => bridge.dispatch("quit_requested", null));
    await waitFor(() => expect(bridge.callsOf("plugin:process|exit")).toEqual([{ code: 0 }]));
    expect(bridge.callsOf("stop_capture")).toEqual([]);
  });
});

describe("recording view: connection trouble", () => {
  const lost = (n: number, source: string) => ({
    code: "reconnecting",
    message: `Connection lost (Soniox relay WebSocket connect failed: Connection refused). Retrying in ${2 ** (n - 1)}s (attempt ${n}/10)`,
    source,
  });

  async function recording() {
    const bridge = shellWithCommands();
    render(<WorkspaceHarness />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
    const notice = () => document.querySelector(".connection-notice")?.textContent ?? null;
    return { bridge, notice };
  }

  it("shows each source's reconnects and its giving up, and never claims to listen meanwhile", async () => {
    const { bridge, notice } = await recording();
    expect(notice()).toBeNull();
    expect(screen.getByText("Listening. Nothing to show yet.")).toBeInTheDocument();
    act(() => {
      bridge.dispatch("stt_error", lost(1, "sys"));
      bridge.dispatch("stt_error", lost(1, "mic"));
      bridge.dispatch("stt_error", lost(2, "sys"));
    });
    expect(notice()).toContain("System audioreconnecting · attempt 2 of 10Connection lost (Soniox relay");
    expect(notice()).toContain("Microphonereconnecting · attempt 1 of 10");
    expect(screen.queryByText("Listening. Nothing to show yet.")).toBeNull();
    expect(screen.getByText("Not listening: the speech service is out of reach.")).toBeInTheDocument();
    act(() =>
      bridge.dispatch("stt_error", {
        code: "aborted",
        message: "Reconnect cap reached (10 attempts): server closed websocket",
        source: "mic",
      }),
    );
    expect(notice()).toContain("Microphonegave up · not transcribingReconnect cap reached (10 attempts)");
  });

  it("a source that is heard again leaves the notice; one that gave up stays", async () => {
    const { bridge, notice } = await recording();
    act(() => {
      bridge.dispatch("stt_error", { code: "503", message: "service unavailable", source: "sys" });
      bridge.dispatch("stt_error", { code: "aborted", message: "Reconnect cap reached", source: "mic" });
    });
    expect(notice()).toContain("System audioservice errorservice unavailable (503)");
    act(() => {
      bridge.dispatch("stt_final", { text: "Back again.", language: "en", source: "sys" });
      bridge.dispatch("stt_final", { text: "안녕하세요.", language: "ko", source: "mic" });
    });
    expect(notice()).not.toContain("System audio");
    expect(notice()).toContain("Microphonegave up");
  });

  it("errors after Stop and those of an earlier recording are not shown", async () => {
    const { bridge, notice } = await recording();
    act(() => bridge.dispatch("stt_error", lost(1, "sys")));
    expect(notice()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    act(() => bridge.dispatch("stt_error", lost(2, "mic")));
    fireEvent.click(await screen.findByRole("button", { name: "← Back" }));
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    expect(notice()).toBeNull();
  });
});

describe("recording view: one state", () => {
  const shown = () => [
    document.querySelector(".controls-status")?.textContent?.trim(),
    document.querySelector(".live-transcript .placeholder")?.textContent,
  ];
  const IDLE = ["Idle", "Not listening. Press Start to record."];

  it("the transcript's placeholder says what the status says: before a start, after a failed one, while recording", async () => {
    let refuse = true;
    shellWithCommands().on("start_capture", () => {
      if (refuse) throw "Microphone unavailable";
      return null;
    });
    render(<WorkspaceHarness />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    expect(shown()).toEqual(IDLE);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await screen.findByText("Error: Microphone unavailable");
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    expect(shown()).toEqual(IDLE);
    refuse = false;
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled());
    expect(shown()).toEqual(["Recording…", "Listening. Nothing to show yet."]);
  });
});
