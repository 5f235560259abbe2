// The three SQL operations the storage groups need, and a handle opened once per group.
import { sql as shellSql } from "../shell/client";

export const DB_URL = "sqlite:murlowen.db";

export interface SqlApi {
  load(db: string): Promise<string>;
  select<T>(db: string, query: string, values: unknown[]): Promise<T[]>;
  execute(db: string, query: string, values: unknown[]): Promise<[number, number]>;
}

export const shellSqlApi: SqlApi = shellSql;

/**
 * Opens the database on first use and hands the same handle to every later caller. A failed open
 * is kept: every later call fails with the same error instead of trying again.
 */
export function lazyHandle(api: SqlApi): () => Promise<string> {
  let pending: Promise<string> | undefined;
  return () => (pending ??= api.load(DB_URL));
}
