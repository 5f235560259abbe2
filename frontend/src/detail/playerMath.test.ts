// @vitest-environment node
import { describe, expect, it } from "vitest";
import { fillPercent, keyTarget, playerLength, seekTarget, skipTarget } from "./playerMath";

describe("player arithmetic", () => {
  it.each([
    ["known length wins", 42, 40, 42],
    ["file duration when the length is unknown", 0, 40.5, 40.5],
    ["no finite duration gives 0", 0, Infinity, 0],
    ["NaN duration gives 0", null, NaN, 0],
  ])("length: %s", (_, known, file, length) => expect(playerLength(known, file)).toBe(length));

  it.each([
    ["back past the start stops at 0", 10, -15, 60, NaN, 0],
    ["forward past the end stops at the length", 50, 15, 60, NaN, 60],
    ["inside the range moves freely", 20, 15, 60, NaN, 35],
    ["unknown length uses the file's duration", 10, 15, 0, 12, 12],
    ["no length and no duration stays at 0", 3, 15, 0, NaN, 0],
  ])("skip: %s", (_, pos, delta, length, file, target) => expect(skipTarget(pos, delta, length, file)).toBe(target));

  it.each([
    [0.5, 60, 30],
    [1.2, 60, 60],
    [-0.1, 60, 0],
    [0.5, 0, null],
  ])("seek at %s of a %s s bar lands at %s", (f, length, target) => expect(seekTarget(f, length)).toBe(target));

  it.each([
    [30, 60, 50],
    [90, 60, 100],
    [5, 0, 0],
  ])("fill of %s over %s is %s%", (pos, length, pct) => expect(fillPercent(pos, length)).toBe(pct));

  it.each([
    ["ArrowRight steps 5 s forward", "ArrowRight", 10, 60, 15],
    ["ArrowLeft steps 5 s back", "ArrowLeft", 10, 60, 5],
    ["ArrowLeft near the start stops at 0", "ArrowLeft", 3, 60, 0],
    ["ArrowRight near the end stops at the length", "ArrowRight", 58, 60, 60],
    ["Home goes to the start", "Home", 42, 60, 0],
    ["End goes to the length", "End", 4, 60, 60],
    ["other keys are left to the page", "Enter", 4, 60, null],
    ["nothing moves while the length is unknown", "ArrowRight", 0, 0, null],
  ])("slider key: %s", (_, key, pos, length, target) => expect(keyTarget(key, pos, length)).toBe(target));
});
