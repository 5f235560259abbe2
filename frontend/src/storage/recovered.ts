// Recordings that the application left without a meeting because it ended while recording (a
// crash, a power cut, a quit that ran out of time): the back end joins them at start and hands
// over the final transcript pieces it kept beside them, and they are stored as meetings with the
// transcript that was shown, so neither their audio nor their words are orphaned. Stored meetings
// whose join had failed (a full disk) come back once joined, with their real length.
import { formatClock } from "../format/formats";
import { liveStateOf, previewOf, type KeptFinal, type Utterance } from "../live/transcript";
import { invoke } from "../shell/client";
import type { CaptureStats, SessionRecord } from "./sessions";

export const RECOVERED_PREVIEW = "Recovered after Murlowen ended during the recording; no transcript was kept.";

export type { KeptFinal } from "../live/transcript";

interface LeftRecording {
  started_at: number;
  stats: CaptureStats;
  finals?: KeptFinal[];
  /** A stored meeting's recording, joined only now. */
  rejoined?: boolean;
}

/** The utterances the live view made of these finals, merged the same way. */
export function utterancesOf(finals: KeptFinal[]): Utterance[] {
  return liveStateOf(finals).utterances;
}

export interface Recovery {
  /** The stored meetings, those joined only now with their new figures, then the new ones. */
  meetings: SessionRecord[];
  /** The folders of the new meetings, for `confirmRecovered` once they are stored. */
  added: string[];
}

/** The figures a join gives; the rest of a stored meeting's statistics stay as they were. */
const JOINED_FIGURES = [
  "frames_written",
  "seconds_captured",
  "mic_frames_written",
  "mic_seconds_captured",
  "system_segments_written",
  "system_bytes_written",
  "mic_segments_written",
  "mic_bytes_written",
] as const;

function secondsOf(stats: CaptureStats): number {
  return Math.max(stats.seconds_captured ?? 0, stats.mic_seconds_captured ?? 0);
}

function withJoined(meeting: SessionRecord, stats: CaptureStats): SessionRecord {
  const figures: Record<string, unknown> = { ...meeting.stats };
  for (const key of JOINED_FIGURES) if (key in stats) figures[key] = stats[key];
  const seconds = secondsOf(stats);
  return {
    ...meeting,
    stats: figures,
    endedAt: Math.max(meeting.endedAt, meeting.startedAt + Math.round(seconds * 1000)),
    durationSec: Math.max(meeting.durationSec, Math.floor(seconds)),
  };
}

/**
 * `stored` with the meetings whose recording was joined only now updated, and a meeting added for
 * each recording that none of `stored` names; new ids follow every stored one.
 */
export async function recoverMeetings(stored: SessionRecord[], now = Date.now()): Promise<Recovery> {
  const known = stored.map((s) => s.stats?.audio_dir).filter((d): d is string => typeof d === "string" && d !== "");
  const found = await invoke<LeftRecording[]>("recover_recordings", { known });
  const rejoined = new Map(found.filter((f) => f.rejoined).map((f) => [f.stats.audio_dir, f.stats]));
  const meetings = stored.map((s) => {
    const stats = s.stats?.audio_dir ? rejoined.get(s.stats.audio_dir) : undefined;
    return stats ? withJoined(s, stats) : s;
  });
  let id = stored.reduce((max, s) => Math.max(max, s.id + 1), now);
  const added = found
    .filter((f) => !f.rejoined)
    .map(({ started_at: startedAt, stats, finals }) => {
      const transcript = utterancesOf(finals ?? []);
      const seconds = secondsOf(stats);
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
  return {
    meetings: [...meetings, ...added],
    added: added.map((m) => m.stats.audio_dir).filter((d): d is string => typeof d === "string"),
  };
}

/**
 * Tells the back end that the recovered meetings of `dirs` are stored: it marks their folders so
 * that no copy of the program (another login on the same home) offers them again.
 */
export function confirmRecovered(dirs: string[]): Promise<unknown> {
  return invoke("confirm_recovered", { dirs });
}
