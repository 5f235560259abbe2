/*
 * Checks the schema's migration list and the migrator that applies it, against real SQLite files
 * in temporary folders. The first test looks only at the list; the others open a database, hand a
 * list to apply_migrations and then read the result back through SQL. What they rely on is the
 * _murlowen_migrations table, where applied versions are recorded, since a later run must skip
 * what is listed there. open_db, strings and exec are the plumbing they share.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

#include "schema.hpp"
#include "shell/sql/migrator.hpp"
#include "support/temp_dir.hpp"

namespace murlowen {
namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// EXPECT is used because GoogleTest's ASSERT macros need a function returning void. Even after a
// failed open SQLite usually hands back a handle, and the returned pointer closes that one too.
Db open_db(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  return Db(raw, &sqlite3_close);
}

// Returns the first column of each row as text. If the SQL does not compile, stmt stays null, the
// step reports misuse instead of a row, and the result is empty beside the recorded failure.
std::vector<std::string> strings(sqlite3* db, const char* sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    // SQLite's text pointer is valid only until the next step, so it is copied at once. An SQL
    // NULL arrives as a null pointer and becomes the word NULL.
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  // sqlite3_close refuses to close a connection that still has an open statement, so every query
  // must be finalized here.
  sqlite3_finalize(stmt);
  return out;
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

TEST(Schema, MigrationTextsAreTheReleasedOnes) {
  const auto all = schema::migrations();
  ASSERT_EQ(all.size(), 3u);
  // Byte counts of the SQL texts: an edit that adds or removes even one space in a released
  // migration fails here.
  const std::size_t lengths[] = {558, 321, 73};
  const char* descriptions[] = {"create sessions table", "create dictations table",
                                "add duration_ms to dictations for usage metering"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].version, static_cast<int>(i + 1));
    EXPECT_STREQ(all[i].description, descriptions[i]);
    EXPECT_EQ(std::string(all[i].sql).size(), lengths[i]) << all[i].description;
  }
}

TEST(Migrations, FreshDatabaseGetsBothTablesAndRecordsAllThree) {
  testing::TempDir dir;
  auto db = open_db(dir.path() / "murlowen.db");
  auto applied = shell::sql::apply_migrations(db.get(), schema::migrations());
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(*applied, 3);
  EXPECT_EQ(strings(db.get(),
                    "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' "
                    "ORDER BY name"),
            (std::vector<std::string>{"idx_dictations_created_at", "idx_dictations_deleted_at",
                                      "idx_sessions_deleted_at", "idx_sessions_started_at"}));
  EXPECT_EQ(strings(db.get(),
                    "SELECT version || ':' || description FROM _murlowen_migrations "
                    "ORDER BY version"),
            (std::vector<std::string>{"1:create sessions table", "2:create dictations table",
                                      "3:add duration_ms to dictations for usage metering"}));

  // Defaults: sessions take the current time in whole seconds; dictations need their times.
  ASSERT_TRUE(exec(db.get(),
                   "INSERT INTO sessions (id, started_at, ended_at, duration_sec, title, "
                   "transcript_json, stats_json) VALUES (1, 1, 2, 1, 't', '[]', '{}')"));
  // The default is a time in milliseconds cut to whole seconds, so 1760000000000 would pass and
  // 1760000000123 would not.
  EXPECT_EQ(strings(db.get(), "SELECT created_at % 1000 = 0 AND created_at > 0 FROM sessions"),
            std::vector<std::string>{"1"});
  // created_at is left out on purpose: the insert must be refused, not filled in with a default.
  EXPECT_FALSE(exec(db.get(), "INSERT INTO dictations (id, text, updated_at) VALUES (1, 'x', 1)"));
  ASSERT_TRUE(exec(
      db.get(), "INSERT INTO dictations (id, text, created_at, updated_at) VALUES (1, 'x', 1, 1)"));
  EXPECT_EQ(strings(db.get(), "SELECT duration_ms FROM dictations"), std::vector<std::string>{"0"});
}

TEST(Migrations, NeverRunTwiceAcrossOpens) {
  testing::TempDir dir;
  for (int round = 0; round < 3; ++round) {
    // The handle closes at the end of each round, so the next round sees only what reached the
    // file.
    auto db = open_db(dir.path() / "murlowen.db");
    auto applied = shell::sql::apply_migrations(db.get(), schema::migrations());
    ASSERT_TRUE(applied.ok()) << "round " << round << ": " << applied.error().message();
    EXPECT_EQ(*applied, round == 0 ? 3 : 0);
  }
}

TEST(Migrations, OlderDatabaseGetsOnlyTheMissingOne) {
  testing::TempDir dir;
  auto db = open_db(dir.path() / "murlowen.db");
  const auto all = schema::migrations();
  // Stops at version 2, leaving a database without duration_ms. The rows added next show that the
  // third migration also fills existing rows with 0.
  ASSERT_TRUE(shell::sql::apply_migrations(db.get(), all.first(2)).ok());
  ASSERT_TRUE(exec(db.get(),
                   "INSERT INTO dictations (id, text, created_at, updated_at) VALUES "
                   "(10, 'a', 1, 1), (11, 'b', 2, 2)"));
  auto applied = shell::sql::apply_migrations(db.get(), all);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(*applied, 1);
  EXPECT_EQ(strings(db.get(), "SELECT duration_ms FROM dictations ORDER BY id"),
            (std::vector<std::string>{"0", "0"}));
}

TEST(Migrations, FailureStopsTheRestAndReportsTheDatabaseError) {
  testing::TempDir dir;
  auto db = open_db(dir.path() / "murlowen.db");
  const schema::Migration broken[] = {
      {1, "first", "CREATE TABLE a (x INTEGER);", schema::MigrationKind::Up},
      {2, "broken", "CREATE TABLE b (x INTEGER); NOT SQL AT ALL;", schema::MigrationKind::Up},
      {3, "after", "CREATE TABLE c (x INTEGER);", schema::MigrationKind::Up},
  };
  auto applied = shell::sql::apply_migrations(db.get(), broken);
  ASSERT_FALSE(applied.ok());
  EXPECT_NE(applied.error().message().find("syntax error"), std::string::npos)
      << applied.error().message();
  EXPECT_EQ(strings(db.get(),
                    "SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                    "('a','b','c') ORDER BY name"),
            std::vector<std::string>{"a"})
      << "the failing migration is rolled back whole and the next one never runs";
  // Version 2 must not be recorded, or a later run would skip it although its table is missing.
  EXPECT_EQ(strings(db.get(), "SELECT version FROM _murlowen_migrations"),
            std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace murlowen
