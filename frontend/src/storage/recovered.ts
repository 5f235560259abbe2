// Recordings that the application left without a meeting because it ended while recording (a
// crash, a power cut, a quit that ran out of time): the back end joins them at start and hands
// over the final transcript pieces it kept beside them, and they are stored as meetings with the
// transcript that was shown, so neither their audio nor their words are orphaned.
import { formatClock } from "../format/formats";
import { applyFinal, initialLiveState, previewOf, type SttPayload, type Utterance } from "../live/transcript";
import { invoke } from "../shell/client";
import type { CaptureStats, SessionRecord } from "./sessions";

export const RECOVERED_PREVIEW = "Recovered after Murlowen ended during the recording; no transcript was kept.";

/** A final piece of transcript as it reached the page, with the instant (ms) it arrived. */
export interface KeptFinal extends SttPayload {
  arrived_at: number;
}

interface LeftRecording {
  started_at: number;
  stats: CaptureStats;
  finals?: KeptFinal[];
}

/** The utterances the live view made of these finals, merged the same way. */
export function utterancesOf(finals: KeptFinal[]): Utterance[] {
  let state = initialLiveState();
  for (const { arrived_at: arrivedAt, ...payload } of finals) state = applyFinal(state, payload, arrivedAt);
  return state.utterances;
}

/** The meetings to add for the recordings that none of `stored` names; ids follow every stored one. */
export async function recoverMeetings(stored: SessionRecord[], now = Date.now()): Promise<SessionRecord[]> {
  const known = stored.map((s) => s.stats?.audio_dir).filter((d): d is string => typeof d === "string" && d !== "");
  const left = await invoke<LeftRecording[]>("recover_recordings", { known });
  let id = stored.reduce((max, s) => Math.max(max, s.id + 1), now);
  return left.map(({ started_at: startedAt, stats, finals }) => {
    const transcript = utterancesOf(finals ?? []);
    const seconds = Math.max(stats.seconds_captured ?? 0, stats.mic_seconds_captured ?? 0);
    return {
      id: id++,
      startedAt,
      endedAt: startedAt + Math.round(seconds * 1000),
      durationSec: Math.max(1, Math.floor(seconds)),
      title: "Meeting · " + formatClock(startedAt),
      preview: previewOf(transcript, RECOVERED_PREVIEW),
      stats,
      transcript,
    };
  });
}
