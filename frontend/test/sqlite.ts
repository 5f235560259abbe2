// A real SQLite (sql.js) behind the same three operations as the shell's SQL plug-in, with the
// migrations read from the back end's own schema source.
import { readFileSync } from "node:fs";
import initSqlJs, { type Database } from "sql.js";
import type { SqlApi } from "../src/storage/sql";

export interface SchemaMigration {
  version: number;
  description: string;
  sql: string;
}

const LITERAL = /"((?:[^"\\]|\\.)*)"/g;
const joinLiterals = (text: string) =>
  [...text.matchAll(LITERAL)].map((m) => JSON.parse(`"${m[1]}"`) as string).join("");

/** The migrations exactly as the back end registers them. */
export function schemaMigrations(): SchemaMigration[] {
  const source = readFileSync(process.env.MURLOWEN_SCHEMA_SOURCE!, "utf8");
  const entry = /\{(\d+),\s*("(?:[^"\\]|\\.)*"),\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*MigrationKind::Up\}/g;
  return [...source.matchAll(entry)].map((m) => ({
    version: Number(m[1]),
    description: joinLiterals(m[2]),
    sql: joinLiterals(m[3]),
  }));
}

export interface TestDb {
  db: Database;
  api: SqlApi;
  loads: string[];
  statements: { query: string; values: unknown[] }[];
  failLoad?: string;
}

export async function openTestDb(): Promise<TestDb> {
  const SQL = await initSqlJs();
  const db = new SQL.Database();
  let migrated = false;
  const t: TestDb = {
    db,
    loads: [],
    statements: [],
    api: {
      async load(url) {
        t.loads.push(url);
        if (t.failLoad) throw t.failLoad;
        if (!migrated) {
          for (const m of schemaMigrations()) db.exec(m.sql);
          migrated = true;
        }
        return url;
      },
      async select<T>(_db: string, query: string, values: unknown[]) {
        t.statements.push({ query, values });
        const stmt = db.prepare(query);
        try {
          stmt.bind(values as never);
          const rows: T[] = [];
          while (stmt.step()) rows.push(stmt.getAsObject() as T);
          return rows;
        } catch (e) {
          throw String(e instanceof Error ? e.message : e);
        } finally {
          stmt.free();
        }
      },
      async execute(_db: string, query: string, values: unknown[]) {
        t.statements.push({ query, values });
        try {
          db.run(query, values as never);
        } catch (e) {
          throw String(e instanceof Error ? e.message : e);
        }
        const id = db.exec("SELECT last_insert_rowid()")[0].values[0][0] as number;
        return [db.getRowsModified(), id];
      },
    },
  };
  return t;
}

/** Rows of a query as plain objects. */
export function rows(db: Database, query: string): Record<string, unknown>[] {
  const res = db.exec(query);
  if (res.length === 0) return [];
  return res[0].values.map((v) => Object.fromEntries(res[0].columns.map((c, i) => [c, v[i]])));
}
