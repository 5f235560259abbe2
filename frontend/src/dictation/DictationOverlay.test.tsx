import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../shell/fakeBridge";
import { DictationOverlay, positionAndShow } from "./DictationOverlay";

const MONITOR = { position: { x: 0, y: 0 }, size: { width: 2880, height: 1800 }, scaleFactor: 2 };

function overlayShell(current: unknown = MONITOR, primary: unknown = null): FakeBridge {
  const bridge = installFakeBridge("dictation");
  for (const op of ["set_size", "set_position", "set_always_on_top", "show", "hide"])
    bridge.on(`plugin:window|${op}`, () => null);
  bridge.on("plugin:window|current_monitor", () => current).on("plugin:window|primary_monitor", () => primary);
  return bridge;
}

const windowOps = (b: FakeBridge) => b.commandNames().map((c) => c.replace("plugin:window|", ""));

describe("positionAndShow", () => {
  it.each([
    ["the monitor holding the window", MONITOR, null, [{ x: 1320, y: 1504 }]],
    [
      "the primary monitor when none holds it",
      null,
      { ...MONITOR, scaleFactor: 1, size: { width: 1920, height: 1080 } },
      [{ x: 900, y: 932 }],
    ],
    ["no monitor at all leaves the position", null, null, []],
  ])("uses %s", async (_, current, primary, positions) => {
    const b = overlayShell(current, primary);
    await positionAndShow();
    expect(b.callsOf("plugin:window|set_size")).toEqual([{ width: 120, height: 120 }]);
    expect(b.callsOf("plugin:window|set_position")).toEqual(positions);
    expect(windowOps(b).slice(-2)).toEqual(["set_always_on_top", "show"]);
  });

  it("skips the later steps after a failure and warns", async () => {
    const b = overlayShell();
    b.on("plugin:window|set_position", () => {
      throw "not allowed";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await positionAndShow();
    expect(windowOps(b)).not.toContain("show");
    expect(warn).toHaveBeenCalledWith("[dictation overlay] positionAndShow failed", "not allowed");
  });
});

describe("DictationOverlay", () => {
  let rafQueue: FrameRequestCallback[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    rafQueue = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => rafQueue.push(cb));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  const frames = async (n: number) => {
    for (let i = 0; i < n; i++) {
      const q = rafQueue;
      rafQueue = [];
      await act(async () => q.forEach((cb) => cb(0)));
    }
  };
  const phase = () => screen.getByTestId("overlay-card").getAttribute("data-phase");
  const hides = (b: FakeBridge) => b.callsOf("plugin:window|hide").length;
  const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

  it("enters two frames after the window is shown and hides 280 ms after idle", async () => {
    const b = overlayShell();
    render(<DictationOverlay />);
    await settle();
    await act(async () => b.dispatch("dictation_state", { state: "listening" }));
    await settle();
    expect(windowOps(b)).toContain("show");
    expect(phase()).toBe("idle");
    await frames(1);
    expect(phase()).toBe("idle");
    await frames(1);
    expect(phase()).toBe("listening");
    expect(document.querySelector("img.overlay-quill")).toHaveAttribute("src", "/quill.png");
    act(() => b.dispatch("dictation_state", { state: "idle" }));
    expect(phase()).toBe("idle");
    act(() => vi.advanceTimersByTime(279));
    expect(hides(b)).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(hides(b)).toBe(1);
  });

  it("an error after idle shows its message for 3.2 s and the idle fade does not hide it", async () => {
    const b = overlayShell();
    render(<DictationOverlay />);
    await settle();
    act(() => b.dispatch("dictation_state", { state: "idle" }));
    act(() => vi.advanceTimersByTime(250));
    await act(async () => b.dispatch("dictation_error", { code: "ax", message: "키보드 접근이 필요해요" }));
    act(() => vi.advanceTimersByTime(1000));
    expect(hides(b)).toBe(0);
    expect(screen.getByText("키보드 접근이 필요해요")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(2200));
    expect(phase()).toBe("idle");
    act(() => vi.advanceTimersByTime(280));
    expect(hides(b)).toBe(1);
  });

  // A busy machine answers each window call late, so a second press arrives while the first is
  // still being placed, and the first's show can be answered after the second's was sent.
  it.each([
    ["pressed twice", ["listening", "listening"]],
    ["tapped and pressed again", ["listening", "idle", "listening"]],
  ])("%s while the window is being placed, it ends shown with its card", async (_, states) => {
    const b = overlayShell();
    for (const op of ["set_size", "set_position", "set_always_on_top", "show", "hide"])
      b.on(`plugin:window|${op}`, () => new Promise((answer) => setTimeout(() => answer(null), 50)));
    render(<DictationOverlay />);
    await settle();
    for (const state of states) {
      act(() => b.dispatch("dictation_state", { state }));
      await act(async () => void (await vi.advanceTimersByTimeAsync(20)));
    }
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    await frames(2);
    const shownOrHidden = windowOps(b).filter((op) => op === "show" || op === "hide");
    expect(shownOrHidden.at(-1)).toBe("show");
    expect(phase()).toBe("listening");
  });

  it("a new dictation within 3.2 s of an error is not hidden by the error's timer", async () => {
    const b = overlayShell();
    render(<DictationOverlay />);
    await settle();
    await act(async () => b.dispatch("dictation_error", { code: "x", message: "oops" }));
    act(() => vi.advanceTimersByTime(1000));
    await act(async () => b.dispatch("dictation_state", { state: "listening" }));
    await settle();
    await frames(2);
    act(() => vi.advanceTimersByTime(5000));
    expect(hides(b)).toBe(0);
    expect(phase()).toBe("listening");
  });
});
