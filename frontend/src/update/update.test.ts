// @vitest-environment node
import { describe, expect, it } from "vitest";
import { compareVersions, isMandatory, progressPercent } from "./update";

describe("update rules", () => {
  it.each([
    ["0.3", true],
    ["v0.2.7", false],
    ["0.2.7.1", false],
    ["0.2.8-beta", true],
    ["0.2.6", false],
    ["", false],
    [3, false],
    [undefined, false],
  ])("min_version %j makes 0.2.7 mandatory: %s", (min, mandatory) =>
    expect(isMandatory({ currentVersion: "0.2.7", rawJson: min === undefined ? {} : { min_version: min } })).toBe(
      mandatory,
    ),
  );

  it.each([
    ["1.0.0", "1.0", 0],
    ["1.2", "1.10", -1],
    ["v2", "1.9.9", 1],
    ["x.1", "0.1", 0],
  ])("compare %s with %s gives %s", (a, b, r) => expect(compareVersions(a, b)).toBe(r));

  it.each([
    [null, null],
    [{ downloaded: 5_200_000, contentLength: 12_000_000, finished: false }, 43],
    [{ downloaded: 20, contentLength: 10, finished: true }, 100],
    [{ downloaded: 5, contentLength: null, finished: false }, null],
    [{ downloaded: 5, contentLength: 0, finished: false }, null],
  ])("progress %j shows %s%", (p, pct) => expect(progressPercent(p)).toBe(pct));
});
