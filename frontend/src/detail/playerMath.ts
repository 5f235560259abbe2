// Arithmetic of the small audio players: which length to show and where a seek lands.

export function playerLength(known: number | null | undefined, fileDuration: number): number {
  if (typeof known === "number" && known > 0) return known;
  if (Number.isFinite(fileDuration)) return fileDuration;
  return 0;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Skip by `delta` seconds, kept within the length (or the file's own duration when unknown). */
export function skipTarget(position: number, delta: number, length: number, fileDuration: number): number {
  const limit = length > 0 ? length : Number.isFinite(fileDuration) ? fileDuration : 0;
  return clamp(position + delta, 0, limit);
}

/** Where a click at `fraction` of the bar lands; null while the length is unknown. */
export function seekTarget(fraction: number, length: number): number | null {
  if (!(length > 0)) return null;
  return clamp(fraction * length, 0, length);
}

export function fillPercent(position: number, length: number): number {
  if (!(length > 0)) return 0;
  return Math.min(100, (position / length) * 100);
}

/** Seconds an arrow key moves the seek slider. */
export const KEY_STEP = 5;

/** Where a key on the seek slider moves the position; null for keys it does not answer. */
export function keyTarget(key: string, position: number, length: number): number | null {
  if (!(length > 0)) return null;
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      return clamp(position - KEY_STEP, 0, length);
    case "ArrowRight":
    case "ArrowUp":
      return clamp(position + KEY_STEP, 0, length);
    case "Home":
      return 0;
    case "End":
      return length;
    default:
      return null;
  }
}
