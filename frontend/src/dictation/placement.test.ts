// @vitest-environment node
import { describe, expect, it } from "vitest";
import { overlayPlacement } from "./placement";

const monitor = (x: number, y: number, width: number, height: number, scaleFactor: number) => ({
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

describe("overlay placement", () => {
  it.each([
    ["1440×900 at scale 2", monitor(0, 0, 2880, 1800, 2), { x: 1320, y: 1504, side: 240 }],
    ["1920×1080 at scale 1", monitor(0, 0, 1920, 1080, 1), { x: 900, y: 932, side: 120 }],
    ["a second monitor to the right", monitor(1920, 0, 2560, 1440, 1), { x: 1920 + 1220, y: 1292, side: 120 }],
    [
      "a monitor above and left of the origin",
      monitor(-1280, -1024, 1280, 1024, 1),
      { x: -1280 + 580, y: -1024 + 876, side: 120 },
    ],
    ["a missing scale counts as 1", monitor(0, 0, 1000, 800, 0), { x: 440, y: 652, side: 120 }],
    ["fractional scale rounds halves up", monitor(0, 0, 2401, 1500, 1.25), { x: 1126, y: 1315, side: 150 }],
  ])("%s", (_, m, expected) => expect(overlayPlacement(m)).toEqual(expected));

  it("keeps the bottom edge 28 physical pixels per scale step above the monitor's bottom", () => {
    for (const s of [1, 2]) {
      const p = overlayPlacement(monitor(0, 0, 1000 * s, 800 * s, s));
      expect(800 * s - (p.y + p.side)).toBe(28 * s);
    }
  });
});
