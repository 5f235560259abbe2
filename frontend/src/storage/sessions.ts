// Meetings in the `sessions` table: a load of every live row and the rewrite of the whole list.
import type { Utterance } from "../live/transcript";
import { lazyHandle, shellSqlApi, type SqlApi } from "./sql";

export interface OutlineChunk {
  topic_title: string;
  bullets: string[];
  ref_utterance_ids: number[];
}

export interface FinalizeResult {
  tldr: string;
  outline: OutlineChunk[];
  onepager: string;
  quote?: string | null;
}

export type StoredNote = FinalizeResult & { generatedAt?: string };

/** What `stop_capture` returns; kept as it came, only a few keys are read. */
export interface CaptureStats {
  seconds_captured?: number | null;
  mic_seconds_captured?: number | null;
  system_segments_written?: number;
  system_bytes_written?: number;
  drm_detected?: boolean;
  audio_dir?: string | null;
  /** Present when part of the recording could not be written, and why. */
  error?: string;
  [key: string]: unknown;
}

export interface SessionRecord {
  id: number;
  startedAt: number;
  endedAt: number;
  durationSec: number;
  title: string;
  preview: string;
  finalSummary?: StoredNote;
  stats: CaptureStats;
  transcript: Utterance[];
}

export const SELECT_SESSIONS =
  "SELECT id, started_at, ended_at, duration_sec, title, preview, summary, transcript_json, stats_json, audio_dir FROM sessions WHERE deleted_at IS NULL ORDER BY started_at ASC";

export const UPSERT_SESSION =
  "INSERT OR REPLACE INTO sessions (id, started_at, ended_at, duration_sec, title, preview, summary, transcript_json, stats_json, audio_dir, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT created_at FROM sessions WHERE id = ?), unixepoch() * 1000), unixepoch() * 1000, NULL)";

interface SessionRow {
  id: number;
  started_at: number;
  ended_at: number;
  duration_sec: number;
  title: string;
  preview: string | null;
  summary: string | null;
  transcript_json: string;
  stats_json: string;
  audio_dir: string | null;
}

function fromRow(row: SessionRow): SessionRecord {
  const record: SessionRecord = {
    id: row.id,
    startedAt: row.started_at,
    endedAt: row.ended_at,
    durationSec: row.duration_sec,
    title: row.title,
    preview: row.preview ?? "",
    stats: JSON.parse(row.stats_json) as CaptureStats,
    transcript: JSON.parse(row.transcript_json) as Utterance[],
  };
  if (typeof row.summary === "string" && row.summary !== "") {
    record.finalSummary = JSON.parse(row.summary) as StoredNote;
  }
  return record;
}

function toValues(r: SessionRecord): unknown[] {
  return [
    r.id,
    r.startedAt,
    r.endedAt,
    r.durationSec,
    r.title,
    r.preview ?? null,
    r.finalSummary ? JSON.stringify(r.finalSummary) : null,
    JSON.stringify(r.transcript ?? []),
    JSON.stringify(r.stats),
    null,
    r.id,
  ];
}

export interface SessionStore {
  /** The stored meetings; null when they could not be read (the warning is written). */
  readSessions(): Promise<SessionRecord[] | null>;
  loadSessions(): Promise<SessionRecord[]>;
  saveSessions(list: SessionRecord[]): Promise<void>;
}

export function createSessionStore(api: SqlApi): SessionStore {
  const handle = lazyHandle(api);
  const readSessions = async () => {
    try {
      const db = await handle();
      const rows = await api.select<SessionRow>(db, SELECT_SESSIONS, []);
      return rows.map(fromRow);
    } catch (e) {
      console.warn("[sessions] load failed:", e);
      return null;
    }
  };
  return {
    readSessions,
    async loadSessions() {
      return (await readSessions()) ?? [];
    },
    async saveSessions(list) {
      try {
        const db = await handle();
        for (const r of list) await api.execute(db, UPSERT_SESSION, toValues(r));
        console.log("[sessions] saved " + list.length + " session(s) to SQLite");
      } catch (e) {
        console.warn("[sessions] save failed:", e);
        throw e;
      }
    },
  };
}

const shellStore = createSessionStore(shellSqlApi);
export const readSessions = () => shellStore.readSessions();
export const loadSessions = () => shellStore.loadSessions();
export const saveSessions = (list: SessionRecord[]) => shellStore.saveSessions(list);
