// A page loaded again while a capture records (its web process died, and the shell loaded it
// anew) picks the recording up as it was: the back end says when the capture started and hands
// over every final piece of transcript the page had been sent.
import { invoke } from "../shell/client";
import { applyFinal, liveStateOf, type KeptFinal, type LiveState, type SttPayload } from "./transcript";

export interface RunningCapture {
  /** Epoch milliseconds: the real start, whatever the page missed. */
  startedAt: number;
  finals: KeptFinal[];
}

interface CaptureStatus {
  recording?: boolean;
  started_at?: number;
  finals?: KeptFinal[];
}

/** The capture that runs, or null when none does. */
export async function runningCapture(): Promise<RunningCapture | null> {
  const status = await invoke<CaptureStatus | null>("capture_status");
  if (!status?.recording || typeof status.started_at !== "number") return null;
  return { startedAt: status.started_at, finals: Array.isArray(status.finals) ? status.finals : [] };
}

/** A final the page heard while it asked for the ones kept, with the instant it came. */
export interface HeardFinal {
  payload: SttPayload;
  at: number;
}

function sameFinal(a: SttPayload, b: SttPayload): boolean {
  return a.source === b.source && a.text === b.text && (a.language ?? null) === (b.language ?? null);
}

/**
 * Of the finals heard since the page began to listen, those the back end's list does not hold.
 * It sends and keeps them in one order, so the ones it had sent before it answered are the first
 * heard and the last kept: the longest such overlap is dropped.
 */
export function notYetKept(kept: KeptFinal[], heard: HeardFinal[]): HeardFinal[] {
  for (let n = Math.min(kept.length, heard.length); n > 0; n--) {
    const tail = kept.slice(kept.length - n);
    if (heard.slice(0, n).every((h, i) => sameFinal(h.payload, tail[i]))) return heard.slice(n);
  }
  return heard;
}

/**
 * `from` with the running capture's kept finals from the `shown`-th on merged in, then those
 * heard since that it does not hold yet, each at the instant it came, as the live view merges.
 */
export function resumedLive(from: LiveState, capture: RunningCapture, heard: HeardFinal[], shown = 0): LiveState {
  let state = liveStateOf(capture.finals.slice(shown), from);
  for (const h of notYetKept(capture.finals, heard)) state = applyFinal(state, h.payload, h.at);
  return state;
}
