// Committed dictations in the `dictations` table; deletes only mark the row.
import { lazyHandle, shellSqlApi, type SqlApi } from "./sql";

export interface DictationRecord {
  id: number;
  text: string;
  durationMs: number;
  createdAt: number;
}

export const SELECT_DICTATIONS =
  "SELECT id, text, duration_ms, created_at, updated_at, deleted_at FROM dictations WHERE deleted_at IS NULL ORDER BY created_at DESC";

export const INSERT_DICTATION =
  "INSERT INTO dictations (id, text, duration_ms, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, NULL)";

export const DELETE_DICTATION =
  "UPDATE dictations SET deleted_at = unixepoch() * 1000, updated_at = unixepoch() * 1000 WHERE id = ?";

interface DictationRow {
  id: number;
  text: string;
  duration_ms: number | null;
  created_at: number;
}

export interface DictationStore {
  loadDictations(): Promise<DictationRecord[]>;
  insertDictation(text: string, durationMs?: number): Promise<DictationRecord>;
  deleteDictation(id: number): Promise<void>;
}

export function createDictationStore(api: SqlApi, now: () => number = Date.now): DictationStore {
  const handle = lazyHandle(api);
  return {
    async loadDictations() {
      try {
        const db = await handle();
        const rows = await api.select<DictationRow>(db, SELECT_DICTATIONS, []);
        return rows.map((r) => ({
          id: r.id,
          text: r.text,
          durationMs: r.duration_ms ?? 0,
          createdAt: r.created_at,
        }));
      } catch (e) {
        console.warn("[dictations] load failed:", e);
        return [];
      }
    },
    async insertDictation(text, durationMs = 0) {
      const db = await handle();
      const t = now();
      await api.execute(db, INSERT_DICTATION, [t, text, durationMs, t, t]);
      return { id: t, text, durationMs, createdAt: t };
    },
    async deleteDictation(id) {
      try {
        const db = await handle();
        await api.execute(db, DELETE_DICTATION, [id]);
      } catch (e) {
        console.warn("[dictations] delete failed:", e);
        throw e;
      }
    },
  };
}

const shellStore = createDictationStore(shellSqlApi);
export const loadDictations = () => shellStore.loadDictations();
export const insertDictation = (text: string, durationMs?: number) => shellStore.insertDictation(text, durationMs);
export const deleteDictation = (id: number) => shellStore.deleteDictation(id);
