// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { openTestDb, rows, schemaMigrations, type TestDb } from "../../test/sqlite";
import { createSessionStore, type SessionRecord } from "./sessions";

const stats = (over: Record<string, unknown> = {}) => ({
  buffers_received: 10,
  frames_written: 480000,
  seconds_captured: 10.0,
  system_segments_written: 2,
  system_bytes_written: 1536,
  drm_detected: false,
  audio_dir: "/data/audio/1700000000000",
  ...over,
});

function meeting(id: number, over: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id,
    startedAt: id - 60_000,
    endedAt: id,
    durationSec: 60,
    title: "Meeting · 10:00",
    preview: "Hello there.",
    stats: stats(),
    transcript: [{ id: 1, time: "10:00:01", speaker: "user", enText: "Hello there." }],
    ...over,
  };
}

const note = {
  tldr: "We agreed.",
  outline: [{ topic_title: "Plan", bullets: ["ship"], ref_utterance_ids: [1, 1] }],
  onepager: "# Plan",
  quote: null,
  generatedAt: "2026-03-01T09:15:02.031Z",
};

let t: TestDb;
beforeEach(async () => {
  t = await openTestDb();
});

describe("schema source", () => {
  it("holds the three migrations the page relies on, in version order", () => {
    const ms = schemaMigrations();
    expect(ms.map((m) => [m.version, m.description, new TextEncoder().encode(m.sql).length])).toEqual([
      [1, "create sessions table", 558],
      [2, "create dictations table", 321],
      [3, "add duration_ms to dictations for usage metering", 73],
    ]);
  });
});

describe("sessions storage", () => {
  it("runs the statements word for word with eleven values in order", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    await store.saveSessions([meeting(1_700_000_000_000, { finalSummary: note })]);
    await store.loadSessions();
    expect(t.loads).toEqual(["sqlite:murlowen.db"]);
    expect(console.log).toHaveBeenCalledWith("[sessions] saved 1 session(s) to SQLite");
    const [upsert, select] = t.statements;
    expect(upsert.query).toBe(
      "INSERT OR REPLACE INTO sessions (id, started_at, ended_at, duration_sec, title, preview, summary, transcript_json, stats_json, audio_dir, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT created_at FROM sessions WHERE id = ?), unixepoch() * 1000), unixepoch() * 1000, NULL)",
    );
    expect(upsert.values).toEqual([
      1_700_000_000_000,
      1_699_999_940_000,
      1_700_000_000_000,
      60,
      "Meeting · 10:00",
      "Hello there.",
      '{"tldr":"We agreed.","outline":[{"topic_title":"Plan","bullets":["ship"],"ref_utterance_ids":[1,1]}],"onepager":"# Plan","quote":null,"generatedAt":"2026-03-01T09:15:02.031Z"}',
      '[{"id":1,"time":"10:00:01","speaker":"user","enText":"Hello there."}]',
      JSON.stringify(stats()),
      null,
      1_700_000_000_000,
    ]);
    expect(select.query).toBe(
      "SELECT id, started_at, ended_at, duration_sec, title, preview, summary, transcript_json, stats_json, audio_dir FROM sessions WHERE deleted_at IS NULL ORDER BY started_at ASC",
    );
    expect(select.values).toEqual([]);
  });

  it("an empty database loads nothing and its first rewrite writes nothing", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    expect(await store.loadSessions()).toEqual([]);
    await store.saveSessions([]);
    expect(log).toHaveBeenCalledWith("[sessions] saved 0 session(s) to SQLite");
    expect(rows(t.db, "SELECT * FROM sessions")).toEqual([]);
  });

  it("round-trips meetings oldest start first, notes and empty previews included", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    const later = meeting(1_700_000_200_000, { finalSummary: note, preview: "" });
    const earlier = meeting(1_700_000_100_000, { transcript: [], stats: stats({ drm_detected: true }) });
    await store.saveSessions([later, earlier]);
    expect(await store.loadSessions()).toEqual([earlier, later]);
    const raw = rows(t.db, "SELECT id, preview, summary, audio_dir, deleted_at FROM sessions ORDER BY id");
    expect(raw).toEqual([
      { id: earlier.id, preview: "Hello there.", summary: null, audio_dir: null, deleted_at: null },
      { id: later.id, preview: "", summary: JSON.stringify(note), audio_dir: null, deleted_at: null },
    ]);
  });

  it("a rewrite keeps created_at, refreshes updated_at and stores a new note", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    const m = meeting(1_700_000_000_000);
    await store.saveSessions([m]);
    const [first] = rows(t.db, "SELECT created_at, updated_at FROM sessions");
    expect(Number(first.created_at) % 1000).toBe(0);
    t.db.run("UPDATE sessions SET created_at = 1000, updated_at = 2000");
    await store.saveSessions([{ ...m, finalSummary: note }]);
    const [row] = rows(t.db, "SELECT created_at, updated_at, summary FROM sessions");
    expect(row.created_at).toBe(1000);
    expect(Number(row.updated_at)).toBeGreaterThan(2000);
    expect(Number(row.updated_at) % 1000).toBe(0);
    expect(JSON.parse(String(row.summary))).toEqual(note);
  });

  it("a NULL preview loads as empty text and is written back as empty text", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    await t.api.load("sqlite:murlowen.db");
    t.db.run(
      "INSERT INTO sessions (id, started_at, ended_at, duration_sec, title, preview, summary, transcript_json, stats_json) VALUES (5, 1, 2, 1, 't', NULL, '', '[]', '{}')",
    );
    const store = createSessionStore(t.api);
    const [loaded] = await store.loadSessions();
    expect(loaded.preview).toBe("");
    expect(loaded.finalSummary).toBeUndefined();
    await store.saveSessions([loaded]);
    expect(rows(t.db, "SELECT preview, summary FROM sessions")).toEqual([{ preview: "", summary: null }]);
  });

  it("a deleted row is never loaded nor rewritten", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    await store.saveSessions([meeting(1_700_000_000_000), meeting(1_700_000_100_000)]);
    t.db.run("UPDATE sessions SET deleted_at = 42 WHERE id = 1700000000000");
    const loaded = await store.loadSessions();
    expect(loaded.map((m) => m.id)).toEqual([1_700_000_100_000]);
    await store.saveSessions(loaded);
    expect(rows(t.db, "SELECT id, deleted_at FROM sessions ORDER BY id")).toEqual([
      { id: 1_700_000_000_000, deleted_at: 42 },
      { id: 1_700_000_100_000, deleted_at: null },
    ]);
  });

  it.each(["transcript_json", "stats_json", "summary"])(
    "one row with damaged %s empties the whole load",
    async (column) => {
      vi.spyOn(console, "log").mockImplementation(() => {});
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const store = createSessionStore(t.api);
      await store.saveSessions([meeting(1_700_000_000_000), meeting(1_700_000_100_000)]);
      t.db.run(`UPDATE sessions SET ${column} = '{broken' WHERE id = 1700000100000`);
      expect(await store.loadSessions()).toEqual([]);
      expect(warn).toHaveBeenCalledWith("[sessions] load failed:", expect.anything());
      expect(rows(t.db, "SELECT COUNT(*) AS n FROM sessions")).toEqual([{ n: 2 }]);
    },
  );

  it("a failing statement stops the rewrite, keeps what was written and rejects", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    const bad = meeting(1_700_000_100_000, { title: null as unknown as string });
    await expect(store.saveSessions([meeting(1_700_000_000_000), bad, meeting(1_700_000_200_000)])).rejects.toMatch(
      /NOT NULL/,
    );
    expect(warn).toHaveBeenCalledWith("[sessions] save failed:", expect.stringMatching(/NOT NULL/));
    expect(rows(t.db, "SELECT id FROM sessions")).toEqual([{ id: 1_700_000_000_000 }]);
  });

  it("stores hostile text as text", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    const title = "'); DROP TABLE sessions;--";
    await store.saveSessions([meeting(1_700_000_000_000, { title })]);
    expect((await store.loadSessions())[0].title).toBe(title);
  });

  it("remembers a failed open: no second try, loads empty, saves reject with the same error", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    t.failLoad = "unable to open database file";
    const store = createSessionStore(t.api);
    expect(await store.loadSessions()).toEqual([]);
    t.failLoad = undefined;
    await expect(store.saveSessions([meeting(1)])).rejects.toBe("unable to open database file");
    expect(await store.loadSessions()).toEqual([]);
    expect(t.loads).toHaveLength(1);
  });

  it("operations started while the open is pending share that one open", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const store = createSessionStore(t.api);
    await Promise.all([store.loadSessions(), store.saveSessions([]), store.loadSessions()]);
    expect(t.loads).toHaveLength(1);
  });
});
