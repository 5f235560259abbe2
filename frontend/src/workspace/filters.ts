// The library's three filters, worked out afresh from the current time on every draw.
import type { SessionRecord } from "../storage/sessions";

export type LibraryFilter = "all" | "today" | "week";

export const FILTER_LABELS: Record<LibraryFilter, string> = {
  all: "All meetings",
  today: "Today",
  week: "This week",
};

export const WEEK_MINUTES = 10_080;

export function keepsMeeting(filter: LibraryFilter, startedAt: number, now: Date): boolean {
  if (filter === "today") {
    const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
    return startedAt >= midnight;
  }
  if (filter === "week") return startedAt >= now.getTime() - WEEK_MINUTES * 60_000;
  return true;
}

export function filterMeetings(list: SessionRecord[], filter: LibraryFilter, now: Date): SessionRecord[] {
  return list.filter((s) => keepsMeeting(filter, s.startedAt, now));
}
