// @vitest-environment node
import { describe, expect, it } from "vitest";
import { keepsMeeting } from "./filters";

describe("library filters", () => {
  const now = new Date(2026, 2, 4, 15, 30, 0);
  const minutesAgo = (m: number) => now.getTime() - m * 60_000;
  it.each([
    ["today", new Date(2026, 2, 4, 0, 0, 0).getTime(), true],
    ["today", new Date(2026, 2, 3, 23, 59, 0).getTime(), false],
    ["today", new Date(2026, 2, 3, 23, 59, 59, 999).getTime(), false],
    ["week", minutesAgo(10_080), true],
    ["week", minutesAgo(10_081), false],
    ["week", minutesAgo(1), true],
    ["all", 0, true],
  ] as const)("%s keeps a meeting started at %s: %s", (filter, startedAt, kept) =>
    expect(keepsMeeting(filter, startedAt, now)).toBe(kept),
  );
});
