// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { openTestDb, rows, type TestDb } from "../../test/sqlite";
import { createDictationStore } from "./dictations";

let t: TestDb;
let clock: number;
beforeEach(async () => {
  t = await openTestDb();
  clock = 1_700_000_000_123;
});
const store = () => createDictationStore(t.api, () => clock++);

describe("dictations storage", () => {
  it("inserts with one local time for id, created and updated, and the statement word for word", async () => {
    const s = store();
    expect(await s.insertDictation("안녕하세요 hello")).toEqual({
      id: 1_700_000_000_123,
      text: "안녕하세요 hello",
      durationMs: 0,
      createdAt: 1_700_000_000_123,
    });
    expect(t.statements[0]).toEqual({
      query:
        "INSERT INTO dictations (id, text, duration_ms, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, NULL)",
      values: [1_700_000_000_123, "안녕하세요 hello", 0, 1_700_000_000_123, 1_700_000_000_123],
    });
  });

  it("loads newest first", async () => {
    const s = store();
    await s.insertDictation("first", 900);
    await s.insertDictation("second", 1200);
    expect((await s.loadDictations()).map((d) => [d.text, d.durationMs])).toEqual([
      ["second", 1200],
      ["first", 900],
    ]);
    expect(t.statements.at(-1)!.query).toBe(
      "SELECT id, text, duration_ms, created_at, updated_at, deleted_at FROM dictations WHERE deleted_at IS NULL ORDER BY created_at DESC",
    );
  });

  it("a delete only marks the row, with one database time in whole seconds", async () => {
    const s = store();
    const kept = await s.insertDictation("keep");
    const gone = await s.insertDictation("remove me");
    await s.deleteDictation(gone.id);
    expect(t.statements.at(-1)).toEqual({
      query: "UPDATE dictations SET deleted_at = unixepoch() * 1000, updated_at = unixepoch() * 1000 WHERE id = ?",
      values: [gone.id],
    });
    expect((await s.loadDictations()).map((d) => d.id)).toEqual([kept.id]);
    const [row] = rows(t.db, `SELECT text, deleted_at, updated_at FROM dictations WHERE id = ${gone.id}`);
    expect(row.text).toBe("remove me");
    expect(row.deleted_at).toBe(row.updated_at);
    expect(Number(row.deleted_at) % 1000).toBe(0);
  });

  it("a load that fails gives the empty list with a warning; a null duration reads 0", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    t.failLoad = "disk I/O error";
    expect(await store().loadDictations()).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[dictations] load failed:", "disk I/O error");

    const nullDuration = createDictationStore({
      load: async (db) => db,
      select: async <T>() => [{ id: 1, text: "x", duration_ms: null, created_at: 5 }] as T[],
      execute: async () => [0, 0],
    });
    expect(await nullDuration.loadDictations()).toEqual([{ id: 1, text: "x", durationMs: 0, createdAt: 5 }]);
  });

  it("an insert failure passes through without a warning; a delete failure warns and rejects", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = store();
    await s.insertDictation("one");
    clock--; // same id again
    await expect(s.insertDictation("dup")).rejects.toMatch(/UNIQUE/);
    expect(warn).not.toHaveBeenCalled();

    const failing = createDictationStore({
      load: async (db) => db,
      select: async () => [],
      execute: async () => {
        throw "database is locked";
      },
    });
    await expect(failing.deleteDictation(1)).rejects.toBe("database is locked");
    expect(warn).toHaveBeenCalledWith("[dictations] delete failed:", "database is locked");
  });
});
