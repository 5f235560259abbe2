// Time and size texts shared by every view of the main window.

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h >= 1 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatDayLabel(instant: number | Date, now: Date = new Date()): string {
  const d = new Date(instant);
  if (sameLocalDay(d, now)) return "오늘";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameLocalDay(d, yesterday)) return "어제";
  return `${SHORT_MONTHS[d.getMonth()]} ${d.getDate()}`;
}

export function formatClock(instant: number | Date): string {
  const d = new Date(instant);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Local time as HH:MM:SS, the time label of an utterance. */
export function formatTimeOfDay(instant: number | Date): string {
  const d = new Date(instant);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** The recording timer: H:MM:SS from one hour, MM:SS below. */
export function formatTimer(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h >= 1 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

/** The library's total: "1h 30m" from an hour, "2m 5s" below. */
export function formatTotal(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  if (total >= 3600) return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m`;
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

/** Bytes as whole kilobytes, halves rounded up. */
export function formatKb(bytes: number): string {
  return `${Math.floor(bytes / 1024 + 0.5)} KB`;
}
