// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatClock, formatDayLabel, formatDuration, formatKb, formatTimer, formatTotal } from "./formats";

describe("formatDuration", () => {
  it.each([
    [0, "0:00"],
    [59, "0:59"],
    [59.99, "0:59"],
    [60, "1:00"],
    [605, "10:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3661.7, "1:01:01"],
    [36_000, "10:00:00"],
  ])("%s s → %s", (s, text) => expect(formatDuration(s)).toBe(text));
});

describe("formatDayLabel", () => {
  const now = new Date(2026, 2, 4, 9, 30); // Mar 4, local time
  it.each([
    ["midnight today", new Date(2026, 2, 4, 0, 0, 0), "오늘"],
    ["late today", new Date(2026, 2, 4, 23, 59, 59), "오늘"],
    ["midnight yesterday", new Date(2026, 2, 3, 0, 0, 0), "어제"],
    ["last minute of yesterday", new Date(2026, 2, 3, 23, 59, 59), "어제"],
    ["two days back", new Date(2026, 2, 2, 12, 0), "Mar 2"],
    ["no year, no leading zero", new Date(2025, 0, 9, 12, 0), "Jan 9"],
    ["across a month", new Date(2026, 1, 28, 12, 0), "Feb 28"],
  ])("%s", (_, when, text) => expect(formatDayLabel(when, now)).toBe(text));

  it("yesterday across a month boundary", () => {
    expect(formatDayLabel(new Date(2026, 1, 28, 8, 0), new Date(2026, 2, 1, 8, 0))).toBe("어제");
  });
});

describe("formatClock", () => {
  it.each([
    [new Date(2026, 0, 1, 9, 5), "09:05"],
    [new Date(2026, 0, 1, 0, 0), "00:00"],
    [new Date(2026, 0, 1, 23, 59, 59), "23:59"],
    [new Date(2026, 0, 1, 13, 7), "13:07"],
  ])("%s → %s", (d, text) => expect(formatClock(d.getTime())).toBe(text));
});

describe("library and timer arithmetic", () => {
  it.each([
    [5, "0m 5s"],
    [125, "2m 5s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [5400, "1h 30m"],
  ])("total of %s s reads %s", (s, text) => expect(formatTotal(s)).toBe(text));

  it.each([
    [1535, "1 KB"],
    [1536, "2 KB"],
    [0, "0 KB"],
    [1024 * 1024, "1024 KB"],
  ])("%s bytes read %s", (b, text) => expect(formatKb(b)).toBe(text));

  it.each([
    [0, "00:00"],
    [65.9, "01:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
  ])("timer at %s s reads %s", (s, text) => expect(formatTimer(s)).toBe(text));
});
