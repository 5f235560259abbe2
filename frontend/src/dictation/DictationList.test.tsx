import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { shellWithCommands, WorkspaceHarness } from "../test-support";
import { DictationList } from "./DictationList";

const rec = (id: number, text: string) => ({ id, text, durationMs: 1000, createdAt: id });

describe("dictation list", () => {
  it("shows the empty state and the counts", () => {
    const { rerender } = render(<DictationList records={[]} onDelete={() => {}} />);
    expect(screen.getByText("no dictations yet")).toBeInTheDocument();
    expect(screen.getByText("아직 받아쓴 내용이 없어요")).toBeInTheDocument();
    rerender(<DictationList records={[rec(2, "a")]} onDelete={() => {}} />);
    expect(screen.getByText("1 dictation")).toBeInTheDocument();
    rerender(<DictationList records={[rec(2, "a"), rec(1, "b")]} onDelete={() => {}} />);
    expect(screen.getByText("2 dictations")).toBeInTheDocument();
  });

  it("a second copy within 1.5 s moves the confirmation, which then lasts its full 1.5 s", async () => {
    vi.useFakeTimers();
    try {
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: { writeText: () => Promise.resolve() },
      });
      render(<DictationList records={[rec(2, "둘"), rec(1, "하나")]} onDelete={() => {}} />);
      const [first, second] = screen.getAllByRole("button", { name: "복사" });
      await act(async () => fireEvent.click(first));
      expect(screen.getAllByRole("button", { name: "복사됨" })).toHaveLength(1);
      await act(async () => void vi.advanceTimersByTime(1000));
      await act(async () => fireEvent.click(second));
      const labels = () => screen.getAllByRole("button", { name: /^복사/ }).map((b) => b.textContent);
      expect(labels()).toEqual(["복사", "복사됨"]);
      await act(async () => void vi.advanceTimersByTime(1499));
      expect(labels()).toEqual(["복사", "복사됨"]);
      await act(async () => void vi.advanceTimersByTime(1));
      expect(labels()).toEqual(["복사", "복사"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stores committed dictations first in the list and skips empty ones; delete is immediate", async () => {
    const bridge = shellWithCommands();
    render(<WorkspaceHarness />);
    fireEvent.click(screen.getByRole("button", { name: /받아쓰기 기록/ }));
    await waitFor(() => expect(bridge.listenerCount("dictation_committed")).toBe(1));
    act(() => {
      bridge.dispatch("dictation_committed", { text: "", duration_ms: 500 });
      bridge.dispatch("dictation_committed", { text: "첫 번째" });
    });
    await screen.findByText("첫 번째");
    const inserts = bridge
      .callsOf("plugin:sql|execute")
      .filter((a) => String(a.query).startsWith("INSERT INTO dictations"));
    expect(inserts).toHaveLength(1);
    expect((inserts[0].values as unknown[]).slice(1, 3)).toEqual(["첫 번째", 0]);
    fireEvent.click(screen.getByRole("button", { name: "삭제" }));
    expect(screen.queryByText("첫 번째")).toBeNull();
    await waitFor(() =>
      expect(bridge.callsOf("plugin:sql|execute").some((a) => String(a.query).startsWith("UPDATE dictations"))).toBe(
        true,
      ),
    );
  });

  it("keeps the text of a dictation that could not be typed; other errors store nothing", async () => {
    const bridge = shellWithCommands();
    render(<WorkspaceHarness />);
    fireEvent.click(screen.getByRole("button", { name: /받아쓰기 기록/ }));
    await waitFor(() => expect(bridge.listenerCount("dictation_error")).toBeGreaterThan(0));
    act(() => {
      bridge.dispatch("dictation_error", { code: "no_stt_key", message: "No STT key configured." });
      bridge.dispatch("dictation_error", { code: "inject_failed", message: "no window has the keyboard focus" });
      bridge.dispatch("dictation_error", {
        code: "inject_failed",
        message: "no X11 window has the keyboard focus: a Wayland window cannot be typed into",
        text: "못 보낸 문장 kept",
        duration_ms: 1200,
      });
    });
    await screen.findByText("못 보낸 문장 kept");
    const inserts = bridge
      .callsOf("plugin:sql|execute")
      .filter((a) => String(a.query).startsWith("INSERT INTO dictations"));
    expect(inserts).toHaveLength(1);
    expect((inserts[0].values as unknown[]).slice(1, 3)).toEqual(["못 보낸 문장 kept", 1200]);
  });

  it("a failed insert warns and lists nothing", async () => {
    const bridge = shellWithCommands();
    bridge.on("plugin:sql|execute", () => {
      throw "disk full";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<WorkspaceHarness />);
    await waitFor(() => expect(bridge.listenerCount("dictation_committed")).toBe(1));
    act(() => bridge.dispatch("dictation_committed", { text: "lost", duration_ms: 10 }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[dictations] save failed:", "disk full"));
    fireEvent.click(screen.getByRole("button", { name: /받아쓰기 기록/ }));
    expect(screen.getByText("no dictations yet")).toBeInTheDocument();
  });
});
