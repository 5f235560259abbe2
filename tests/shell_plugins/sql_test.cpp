/*
 * Drives the SQL plug-in through load, select, execute and close against a real SQLite file in a
 * temporary directory. Every test creates its own plug-in on the fixture's application and has to
 * load the database before statements are accepted. `stmt` packs a query and its values into call
 * arguments, and `RawDb` is a second, independent connection used to prepare an earlier state,
 * look at the file after a failure, or hold a lock. Where order or blocking matters, calls are
 * started without waiting and their futures are read later.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "plugin_caller.hpp"
#include "schema.hpp"
#include "shell/plugins/sql.hpp"
#include "shell/sql/migrator.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

using shell::plugins::SqlPlugin;
using util::Json;

// The tests expect this name to lead to murlowen.db inside the application's data directory.
constexpr const char* kDb = "sqlite:murlowen.db";

// Callers may write the values as a braced list: {5} becomes the array [5], one value for one
// placeholder.
Json stmt(const std::string& query, Json values = Json::array()) {
  return {{"db", kDb}, {"query", query}, {"values", std::move(values)}};
}

// Opens the file directly, as another program would.
struct RawDb {
  explicit RawDb(const std::filesystem::path& path) {
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // SQLite allocated the message, so SQLite must free it; a null pointer is allowed.
    sqlite3_free(message);
  }
  sqlite3* db = nullptr;
};

class SqlPluginTest : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return home_.path() / "data" / "app.murlowen.desktop"; }
  std::filesystem::path db_path() const { return data_dir() / "murlowen.db"; }

  // Must come before app_, whose initializer calls data_dir() and so reads home_. Destruction runs
  // the other way, so the directory outlives the application.
  TempDir home_;
  RecordingApp app_{data_dir()};
};

TEST_F(SqlPluginTest, FirstLoadCreatesTheFileAndAppliesTheMigrationsOnlyOnce) {
  {
    // The inner scope destroys this plug-in before the later run opens the same file.
    SqlPlugin plugin(app_);
    auto loaded = call(plugin, "load", {{"db", kDb}});
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, kDb);
    EXPECT_TRUE(std::filesystem::exists(db_path()));

    // ORDER BY 1 sorts by version, so index 2 is migration 3.
    auto recorded = call(plugin, "select",
                         stmt("SELECT version, description FROM _murlowen_migrations ORDER BY 1"));
    ASSERT_TRUE(recorded) << recorded.error().message();
    ASSERT_EQ(recorded->size(), 3u);
    EXPECT_EQ((*recorded)[2]["version"], 3);
    EXPECT_EQ((*recorded)[2]["description"], "add duration_ms to dictations for usage metering");

    // The name pattern leaves out the indexes SQLite makes by itself, which start with sqlite_.
    auto schema = call(plugin, "select",
                       stmt("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                            "'idx_%' ORDER BY name"));
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->size(), 4u);
    // A second load of the same connection applies nothing and answers again.
    auto again = call(plugin, "load", {{"db", kDb}});
    ASSERT_TRUE(again) << again.error().message();
  }
  // A later run: migration 3 cannot run twice (duplicate column), so success proves it was skipped.
  SqlPlugin later(app_);
  auto loaded = call(later, "load", {{"db", kDb}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto count = call(later, "select", stmt("SELECT count(*) AS n FROM _murlowen_migrations"));
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0]["n"], 3);
}

TEST_F(SqlPluginTest, DatabaseWithTheFirstTwoMigrationsGainsTheThird) {
  // SQLite creates a missing file but not its parent folders, and here the raw connection opens
  // the file before any plug-in does.
  std::filesystem::create_directories(data_dir());
  {
    RawDb raw(db_path());
    // Uses the real migrator with the first two migrations, so their history is recorded just as a
    // load would record it.
    auto applied = shell::sql::apply_migrations(raw.db, schema::migrations().first(2));
    ASSERT_TRUE(applied);
    // The row is written before duration_ms exists. The third migration must therefore give
    // existing rows a value, which is read below as 0.
    raw.exec("INSERT INTO dictations (id, text, created_at, updated_at) VALUES (7, 'old', 1, 1)");
  }
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  auto rows = call(plugin, "select", stmt("SELECT id, text, duration_ms FROM dictations"));
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["duration_ms"], 0);
  EXPECT_EQ((*rows)[0]["text"], "old");
}

TEST_F(SqlPluginTest, FailingMigrationFailsTheLoadAndStopsThere) {
  // Migration two begins with a valid CREATE TABLE, so table `two` would remain if the failure did
  // not undo the whole migration. Three is valid, and would appear if the run went on after the
  // error.
  const schema::Migration migrations[] = {
      {1, "one", "CREATE TABLE one (x INTEGER);", schema::MigrationKind::Up},
      {2, "two", "CREATE TABLE two (x INTEGER); BOGUS STATEMENT;", schema::MigrationKind::Up},
      {3, "three", "CREATE TABLE three (x INTEGER);", schema::MigrationKind::Up},
  };
  SqlPlugin plugin(app_, migrations);
  auto loaded = call(plugin, "load", {{"db", kDb}});
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("syntax error"), std::string::npos)
      << loaded.error().message();

  // Nothing of the failed migration nor after it; the first one stays.
  RawDb raw(db_path());
  sqlite3_stmt* s = nullptr;
  // Joins the names of whichever tables exist into one string. Had `two` stayed behind, the result
  // would be "one,two".
  ASSERT_EQ(sqlite3_prepare_v2(raw.db,
                               "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                               "WHERE type = 'table' AND name IN ('one','two','three') ORDER BY 1)",
                               -1, &s, nullptr),
            SQLITE_OK);
  // An aggregate without GROUP BY yields a row even when nothing matches, so the real check is the
  // text.
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // The text belongs to the statement and must be compared before finalize releases it.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "one");
  sqlite3_finalize(s);

  // A failed load leaves the database unusable: statements get the same error as if load had never
  // been called.
  auto rows = call(plugin, "select", stmt("SELECT 1"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "database sqlite:murlowen.db is not loaded");
}

TEST_F(SqlPluginTest, ValuesAreBoundNeverSpliced) {
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  // Pasted into the SQL text, this would close the string and the value list, then drop the table.
  const std::string hostile = "'); DROP TABLE sessions;--";
  // The page's own meeting statement, with its eleven values.
  const std::string upsert =
      "INSERT OR REPLACE INTO sessions (id, started_at, ended_at, duration_sec, title, preview, "
      "summary, transcript_json, stats_json, audio_dir, created_at, updated_at, deleted_at) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT created_at FROM sessions WHERE id = ?), "
      "unixepoch() * 1000), unixepoch() * 1000, NULL)";
  // Thirteen columns take eleven values: ten plain ones, and the id again for the subquery that
  // keeps an existing row's created_at. Here there is no such row, so COALESCE falls back to the
  // current time. updated_at and deleted_at are written in the statement itself.
  auto wrote =
      call(plugin, "execute",
           stmt(upsert, Json::array({1700000000123LL, 1700000000000LL, 1700000060000LL, 60, hostile,
                                     nullptr, nullptr, "[]", "{}", nullptr, 1700000000123LL})));
  ASSERT_TRUE(wrote) << wrote.error().message();
  auto inserted = call(plugin, "execute",
                       stmt("INSERT INTO dictations (id, text, duration_ms, created_at, "
                            "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, NULL)",
                            Json::array({5, hostile, 1200, 10, 10})));
  ASSERT_TRUE(inserted) << inserted.error().message();

  auto sessions = call(plugin, "select", stmt("SELECT title, preview FROM sessions"));
  ASSERT_TRUE(sessions) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0]["title"], hostile);
  // A JSON null is bound as SQL NULL and comes back as null, not as an empty string.
  EXPECT_TRUE((*sessions)[0]["preview"].is_null());
  auto dictations = call(plugin, "select", stmt("SELECT text FROM dictations WHERE id = ?", {5}));
  ASSERT_TRUE(dictations);
  EXPECT_EQ((*dictations)[0]["text"], hostile);
}

TEST_F(SqlPluginTest, SelectAnswersEachColumnInItsJsonType) {
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  // The first six columns return bound values, the others literals. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so it arrives intact only if integers stay 64-bit. SQLite has no
  // boolean type, so true and false come back as 1 and 0. The blob becomes an array of byte
  // values: ff is 255 and 10 is 16.
  auto rows = call(plugin, "select",
                   stmt("SELECT ? AS i, ? AS r, ? AS t, ? AS n, ? AS yes, ? AS no, "
                        "x'00ff10' AS b, 9007199254740993 AS big, '' AS empty, '한국어' AS ko",
                        Json::array({-42, 2.5, "text", nullptr, true, false})));
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = (*rows)[0];
  struct Case {
    const char* column;
    util::OrderedJson expected;
  };
  const Case cases[] = {
      {"i", -42},
      {"r", 2.5},
      {"t", "text"},
      {"n", nullptr},
      {"yes", 1},
      {"no", 0},
      {"b", util::OrderedJson::array({0, 255, 16})},
      {"big", 9007199254740993LL},
      {"empty", ""},
      {"ko", "한국어"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    ASSERT_TRUE(row.contains(c.column));
    EXPECT_EQ(row[c.column], c.expected);
    // Numbers may compare equal across integer and floating kinds, so 1.0 could pass for 1 without
    // this check.
    EXPECT_EQ(row[c.column].type(), c.expected.type());
  }
  // Keys keep the column order.
  EXPECT_EQ(row.begin().key(), "i");

  // No rows gives an empty array, not null.
  auto none = call(plugin, "select", stmt("SELECT * FROM dictations"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, util::OrderedJson::array());
}

TEST_F(SqlPluginTest, ExecuteAnswersRowsAffectedAndLastInsertId) {
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  struct Case {
    std::string query;
    Json values;
    util::OrderedJson expected;
  };
  const std::string insert =
      "INSERT INTO dictations (id, text, created_at, updated_at) VALUES (?, 'x', 1, 1)";
  // The cases share one connection and build on each other, so their order matters. Each answer is
  // [rows affected, last insert id]. After ids 10, 20 and 30 are inserted, `id >= 20` matches two
  // rows, and the id stays 30 through every later statement because none of them inserts. The
  // final DELETE removes all three.
  const Case cases[] = {
      {insert, {10}, {1, 10}},
      {insert, {20}, {1, 20}},
      {insert, {30}, {1, 30}},
      {"UPDATE dictations SET deleted_at = 5 WHERE id >= ?", {20}, {2, 30}},
      {"UPDATE dictations SET deleted_at = 5 WHERE id = ?", {999}, {0, 30}},
      {"CREATE TABLE extra (x INTEGER)", Json::array(), {0, 30}},
      {"DELETE FROM dictations", Json::array(), {3, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto done = call(plugin, "execute", stmt(c.query, c.values));
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, c.expected);
  }
}

TEST_F(SqlPluginTest, BadCallsGetClearErrors) {
  SqlPlugin plugin(app_);
  auto early = call(plugin, "select", stmt("SELECT 1"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "database sqlite:murlowen.db is not loaded");
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));

  struct Case {
    std::string op;
    Json args;
    std::string error;
  };
  // Value counts are checked in both directions, too few and too many. The last two cases are the
  // same INSERT: the first succeeds and the second then meets the row it left, so they must stay
  // in this order.
  const Case cases[] = {
      {"load", {{"db", "sqlite:/etc/passwd"}}, "unsupported database"},
      {"load", Json::object(), "missing required argument `db`"},
      {"select", stmt("SELEC 1"), "near \"SELEC\": syntax error"},
      {"select", stmt("SELECT * FROM nowhere"), "no such table: nowhere"},
      {"select", stmt("SELECT ?, ?", {1}), "takes 2 value(s) but 1 were given"},
      {"execute", stmt("DELETE FROM sessions", {1}), "takes 0 value(s) but 1 were given"},
      {"execute", stmt("DELETE FROM sessions; DROP TABLE dictations"), "more than one statement"},
      {"execute", stmt("   "), "no statement"},
      {"select", stmt("SELECT ?", Json::array({Json::object()})), "array or object"},
      {"select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", "x"}}, "must be an array"},
      {"execute", {{"db", kDb}}, "missing required argument `query`"},
      {"vacuum", {{"db", kDb}}, "unknown sql operation"},
      {"execute",
       stmt("INSERT INTO dictations (id, text, created_at, updated_at) VALUES (1, 'x', 1, 1)"), ""},
      {"execute",
       stmt("INSERT INTO dictations (id, text, created_at, updated_at) VALUES (1, 'x', 1, 1)"),
       "UNIQUE constraint failed: dictations.id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    auto answer = call(plugin, c.op, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << answer.error().message();
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find(c.error), std::string::npos)
        << answer.error().message();
  }
  // The dictations table survived the refused second statement.
  auto count = call(plugin, "select", stmt("SELECT count(*) AS n FROM dictations"));
  ASSERT_TRUE(count) << count.error().message();
  // Exactly one row: the accepted INSERT counted once and its repeat added nothing.
  EXPECT_EQ((*count)[0]["n"], 1);
}

TEST_F(SqlPluginTest, StatementsRunInTheOrderTheCallsArrive) {
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  ASSERT_TRUE(call(plugin, "execute", stmt("CREATE TABLE log (caller INTEGER, seq INTEGER)")));

  constexpr int kCallers = 4;
  constexpr int kCalls = 50;
  // Sized before the threads start, so the outer vector never reallocates. Each thread appends
  // only to its own element and needs no lock.
  std::vector<std::vector<std::future<Answer>>> answers(kCallers);
  {
    // Leaving this scope joins the threads, so every call has been issued before the answers are
    // read.
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c) {
      // `c` is captured by value because the loop goes on changing it while the threads run.
      callers.emplace_back([&, c] {
        for (int i = 0; i < kCalls; ++i) {
          answers[c].push_back(start_call(
              plugin, "execute", stmt("INSERT INTO log (caller, seq) VALUES (?, ?)", {c, i})));
        }
      });
    }
  }
  // Each caller's statements ran in its own order: its row ids grow with its sequence.
  for (int c = 0; c < kCallers; ++c) {
    // Row ids in a new table start at 1, so 0 is below the first one.
    std::int64_t last = 0;
    for (auto& future : answers[c]) {
      auto done = future.get();
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_GT((*done)[1].get<std::int64_t>(), last);
      last = (*done)[1].get<std::int64_t>();
    }
  }
  auto rows = call(plugin, "select", stmt("SELECT caller, seq FROM log ORDER BY rowid"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), static_cast<std::size_t>(kCallers * kCalls));
  // Holds the next sequence number expected from each caller. Callers may interleave freely: with
  // rows (2,0), (0,0), (2,1), next[2] goes from 0 to 2 and next[0] to 1.
  std::vector<int> next(kCallers, 0);
  for (const auto& row : *rows) {
    const int caller = row["caller"].get<int>();
    EXPECT_EQ(row["seq"].get<int>(), next[caller]++);
  }

  // A write queued behind a load and a read behind the write: the read sees it.
  auto write = start_call(plugin, "execute", stmt("DELETE FROM log"));
  // Started without waiting for the DELETE. A count of 0 instead of 200 shows that the two ran in
  // the order they were sent.
  auto read = start_call(plugin, "select", stmt("SELECT count(*) AS n FROM log"));
  ASSERT_TRUE(write.get());
  auto count = read.get();
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0]["n"], 0);
}

TEST_F(SqlPluginTest, TheCallerDoesNotWaitForABusyDatabase) {
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  RawDb other(db_path());
  // Takes the lock at once, before any write, so the plug-in's INSERT cannot go through until
  // COMMIT.
  other.exec("BEGIN EXCLUSIVE");
  // handle() returns while the statement waits for the other connection's lock.
  auto pending = start_call(
      plugin, "execute",
      stmt("INSERT INTO dictations (id, text, created_at, updated_at) VALUES (1, 'x', 1, 1)"));
  // A zero wait only polls. The future must still be open, because the lock is still held.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  other.exec("COMMIT");
  // The INSERT has to outlast the lock and then succeed, not fail as busy; one affected row
  // confirms it.
  auto done = pending.get();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)[0], 1);
}

TEST_F(SqlPluginTest, CloseEndsTheConnectionAndALaterLoadReopensIt) {
  SqlPlugin plugin(app_);
  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  ASSERT_TRUE(call(plugin, "execute",
                   stmt("INSERT INTO dictations (id, text, created_at, updated_at) VALUES "
                        "(1, 'kept', 1, 1)")));
  auto closed = call(plugin, "close", {{"db", kDb}});
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, true);
  // After close, statements are refused until the next load.
  EXPECT_FALSE(call(plugin, "select", stmt("SELECT 1")));
  // Without a `db` argument, and with the connection already closed, close still answers success.
  auto all = call(plugin, "close", Json::object());
  ASSERT_TRUE(all);

  ASSERT_TRUE(call(plugin, "load", {{"db", kDb}}));
  auto rows = call(plugin, "select", stmt("SELECT text FROM dictations"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The row comes from the file, since the connection that wrote it is gone.
  EXPECT_EQ((*rows)[0]["text"], "kept");
}

}  // namespace
}  // namespace murlowen::testing
