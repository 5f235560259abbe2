// Where the dictation overlay sits: centred near the bottom of its monitor, in physical pixels.
import type { Monitor } from "../shell/client";

export const OVERLAY_SIDE = 120;
export const OVERLAY_BOTTOM_GAP = 28;

const roundHalfUp = (v: number) => Math.floor(v + 0.5);

export function overlayPlacement(monitor: Monitor): { x: number; y: number; side: number } {
  const s = monitor.scaleFactor || 1;
  const side = OVERLAY_SIDE * s;
  const x = monitor.position.x + roundHalfUp((monitor.size.width - side) / 2);
  const y = monitor.position.y + monitor.size.height - side - roundHalfUp(OVERLAY_BOTTOM_GAP * s);
  return { x, y, side };
}
