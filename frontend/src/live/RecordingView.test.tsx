// The recording view moves while it is open (the level meter always, the recording dot while a
// capture runs, the timer), and it must stay cheap to draw in WebKit's software painter: every
// animation runs without end, at a stepped rate, through properties that repaint only its own
// small box, and nothing is redrawn for a hidden window.
import { act, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RecordingView } from "./RecordingView";

const styles = join(dirname(fileURLToPath(import.meta.url)), "../styles");
// Painted without touching layout or anything outside the element's box. Not opacity or
// transform: in the software painter an element gets a layer of its own while they are set, and
// each time that layer comes or goes (an opacity back at 1) the page around it is repainted.
const CHEAP = new Set(["background-color", "background-size", "background-position"]);

interface Animation {
  name: string;
  seconds: number;
  iterations: string;
  /** Distinct pictures a second: none between the steps of a stepped timing; 60 when smooth. */
  framesPerSecond: number;
  properties: Set<string>;
}

/** The animation the page's style sheets give `el` (the last matching rule wins), or null. */
function animationOf(el: Element): Animation | null {
  let shorthand: string | null = null;
  const keyframes = new Map<string, CSSKeyframesRule>();
  for (const sheet of [...document.styleSheets]) {
    for (const rule of [...sheet.cssRules]) {
      if (rule instanceof CSSKeyframesRule) keyframes.set(rule.name, rule);
      if (!(rule instanceof CSSStyleRule) || !el.matches(rule.selectorText)) continue;
      const value = rule.style.getPropertyValue("animation");
      if (value) shorthand = value;
    }
  }
  if (shorthand === null || shorthand === "none") return null;
  const parts = shorthand.split(/\s+(?![^(]*\))/);
  const name = parts.find((p) => keyframes.has(p));
  if (!name) throw new Error(`no keyframes for "${shorthand}"`);
  const properties = new Set<string>();
  const offsets = new Set<string>();
  for (const frame of [...keyframes.get(name)!.cssRules] as CSSKeyframeRule[]) {
    frame.keyText.split(",").forEach((k) => offsets.add(k.trim()));
    for (let i = 0; i < frame.style.length; i++) properties.add(frame.style.item(i).replace(/-(x|y)$/, ""));
  }
  const duration = parts.find((p) => /^[\d.]+m?s$/.test(p))!;
  const seconds = parseFloat(duration) / (duration.endsWith("ms") ? 1000 : 1);
  // A timing function applies between each pair of neighbouring keyframes.
  const timing = parts.find((p) => /^(steps\(|step-)/.test(p));
  const stepsPerInterval = timing ? Number(/^steps\((\d+)/.exec(timing)?.[1] ?? 1) : Infinity;
  return {
    name,
    seconds,
    iterations: parts.includes("infinite") ? "infinite" : "finite",
    framesPerSecond: Math.min(60, ((offsets.size - 1) * stepsPerInterval) / seconds),
    properties,
  };
}

function view(captureRunning: boolean) {
  const noop = () => {};
  return render(
    <RecordingView
      captureRunning={captureRunning}
      recordingStart={captureRunning ? Date.now() : null}
      utterances={[]}
      partial={null}
      trouble={{}}
      stopping={false}
      onStarted={noop}
      onFailed={noop}
      onStop={noop}
    />,
  );
}

describe("recording view animations", () => {
  let sheets: HTMLStyleElement[] = [];
  beforeEach(() => {
    sheets = ["tokens.css", "app.css"].map((file) => {
      const style = document.createElement("style");
      style.textContent = readFileSync(join(styles, file), "utf8");
      document.head.append(style);
      return style;
    });
  });
  afterEach(() => sheets.forEach((s) => s.remove()));

  it.each([
    ["idle: the level meter alone", false, [".level-meter"]],
    ["recording: the level meter and the recording dot", true, [".level-meter", ".status-dot"]],
  ])("%s animates, without end, stepped, repainting only its own box", (_, running, expected) => {
    const { container } = view(running);
    const animated = [...container.querySelectorAll("*")].filter((el) => animationOf(el) !== null);
    // One element each: separately animated parts (six bars) make the painter redraw more.
    expect(animated.map((el) => expected.find((css) => el.matches(css)) ?? el.outerHTML)).toEqual(expected);
    for (const el of animated) {
      const a = animationOf(el)!;
      expect(a.iterations, a.name).toBe("infinite");
      // Enough for the eye, far below the painter's 60 a second.
      expect(a.framesPerSecond, a.name).toBeLessThanOrEqual(15);
      expect(a.framesPerSecond, a.name).toBeGreaterThanOrEqual(5);
      expect(
        [...a.properties].filter((p) => !CHEAP.has(p)),
        a.name,
      ).toEqual([]);
    }
  });

  it("the recording dot pulses every 1.6 s and the meter's cycle lasts 1.1 s", () => {
    const { container } = view(true);
    expect(animationOf(container.querySelector(".status-dot")!)!.seconds).toBe(1.6);
    expect(animationOf(container.querySelector(".level-meter")!)!.seconds).toBe(1.1);
  });
});

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("recording view timer", () => {
  afterEach(() => {
    vi.useRealTimers();
    delete (document as { hidden?: boolean }).hidden;
  });

  it("counts while shown, rests while hidden, and is right again as soon as the window is shown", () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 1, 10, 0, 0) });
    view(true);
    const timer = () => screen.getByLabelText("timer").textContent;
    act(() => vi.advanceTimersByTime(3000));
    expect(timer()).toBe("00:03");
    act(() => setHidden(true));
    act(() => vi.advanceTimersByTime(60_000));
    expect(timer()).toBe("00:03");
    act(() => setHidden(false));
    expect(timer()).toBe("01:03");
    act(() => vi.advanceTimersByTime(1000));
    expect(timer()).toBe("01:04");
  });
});
