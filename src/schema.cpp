/*
 * Holds the database migrations as a constant table of version, description, SQL text and kind,
 * and hands it out as a read-only view. The versions build on each other: 1 makes sessions, 2
 * makes dictations, and 3 adds a column to dictations, so 3 fails unless 2 has run.
 */
#include "schema.hpp"

namespace murlowen::schema {
namespace {

// The texts are stored exactly as first released: an applied migration is recognised by them.
constexpr Migration kMigrations[] = {
    {1, "create sessions table",
     "CREATE TABLE IF NOT EXISTS sessions (id INTEGER PRIMARY KEY, started_at INTEGER NOT NULL, "
     "ended_at INTEGER NOT NULL, duration_sec INTEGER NOT NULL, title TEXT NOT NULL, preview "
     "TEXT, summary TEXT, transcript_json TEXT NOT NULL, stats_json TEXT NOT NULL, audio_dir "
     "TEXT, created_at INTEGER NOT NULL DEFAULT (unixepoch() * 1000), updated_at INTEGER NOT "
     "NULL DEFAULT (unixepoch() * 1000), deleted_at INTEGER); CREATE INDEX IF NOT EXISTS "
     "idx_sessions_started_at ON sessions(started_at); CREATE INDEX IF NOT EXISTS "
     "idx_sessions_deleted_at ON sessions(deleted_at);",
     MigrationKind::Up},
    {2, "create dictations table",
     "CREATE TABLE IF NOT EXISTS dictations (id INTEGER PRIMARY KEY, text TEXT NOT NULL, "
     "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER); CREATE "
     "INDEX IF NOT EXISTS idx_dictations_created_at ON dictations(created_at); CREATE INDEX IF "
     "NOT EXISTS idx_dictations_deleted_at ON dictations(deleted_at);",
     MigrationKind::Up},
    {3, "add duration_ms to dictations for usage metering",
     "ALTER TABLE dictations ADD COLUMN duration_ms INTEGER NOT NULL DEFAULT 0;",
     MigrationKind::Up},
};

}  // namespace

// The view refers to static storage, so it stays valid for the whole run. Its order is the table's
// order, so entries have to stay in rising version.
std::span<const Migration> migrations() {
  return kMigrations;
}

}  // namespace murlowen::schema
