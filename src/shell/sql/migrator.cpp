/*
 * Brings a database up to date by comparing the given migrations with the versions its record
 * table marks as successful. `apply_migrations` reads that set, sorts the migrations not in it and
 * runs each one followed by `record` between BEGIN and COMMIT. Migrations committed before a
 * failure stay applied, so a later call resumes at the one that failed.
 */
#include "shell/sql/migrator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace murlowen::shell::sql {
namespace {

// Runs all statements in `sql`, so one migration can hold several. SQLite allocates the message,
// which is copied and then freed here.
util::Result<void> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return util::Error(text);
  }
  return {};
}

util::Result<std::set<long long>> applied_versions(sqlite3* db) {
  const std::string create = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on INTEGER NOT NULL DEFAULT (unixepoch() * 1000), success INTEGER NOT NULL, "
      "sql TEXT NOT NULL)",
      kMigrationsTable);
  if (auto r = exec(db, create.c_str()); !r) return std::move(r).error();

  sqlite3_stmt* stmt = nullptr;
  const std::string query =
      fmt::format("SELECT version FROM {} WHERE success = 1", kMigrationsTable);
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return util::Error(sqlite3_errmsg(db));
  }
  std::set<long long> versions;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) versions.insert(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  // Only SQLITE_DONE proves that the set is complete; with a partial one, an applied migration
  // would run again.
  if (rc != SQLITE_DONE) return util::Error(sqlite3_errmsg(db));
  return versions;
}

util::Result<void> record(sqlite3* db, const schema::Migration& m) {
  sqlite3_stmt* stmt = nullptr;
  const std::string insert = fmt::format(
      "INSERT INTO {} (version, description, success, sql) VALUES (?, ?, 1, ?)", kMigrationsTable);
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return util::Error(sqlite3_errmsg(db));
  }
  sqlite3_bind_int64(stmt, 1, m.version);
  sqlite3_bind_text(stmt, 2, m.description, -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, m.sql, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return util::Error(sqlite3_errmsg(db));
  return {};
}

}  // namespace

util::Result<int> apply_migrations(sqlite3* db, std::span<const schema::Migration> migrations) {
  auto done = applied_versions(db);
  if (!done) return std::move(done).error();

  std::vector<const schema::Migration*> pending;
  for (const auto& m : migrations) {
    // With 1 and 3 recorded and 4, 2, 1, 3 given, 4 and 2 are kept, run as 2 then 4, and the
    // result is 2.
    if (!done->contains(m.version)) pending.push_back(&m);
  }
  std::sort(pending.begin(), pending.end(),
            [](const auto* a, const auto* b) { return a->version < b->version; });

  int applied = 0;
  for (const auto* m : pending) {
    // IMMEDIATE takes the write lock up front, so a competing writer makes this line fail before
    // any of the migration has run.
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return std::move(r).error();
    auto ran = exec(db, m->sql);
    if (ran) ran = record(db, *m);
    if (!ran) {
      (void)exec(db, "ROLLBACK");
      // The first error is returned; the rollback's own result is dropped so that it cannot hide
      // the cause.
      return std::move(ran).error();
    }
    if (auto r = exec(db, "COMMIT"); !r) {
      (void)exec(db, "ROLLBACK");
      return std::move(r).error();
    }
    ++applied;
  }
  return applied;
}

}  // namespace murlowen::shell::sql
