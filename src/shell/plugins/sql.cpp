/*
 * Runs the page's SQL calls against a SQLite database, with one worker thread per connection.
 * handle sorts the calls by operation; load creates the connection entry and posts the opening,
 * while select, execute and close need an existing entry. The mutex guards only the map of
 * connections. The SQLite handle needs no lock, because opening, statements and closing run in
 * posting order on the connection's worker.
 */
#include "shell/plugins/sql.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <system_error>

#include "shell/plugins/call_args.hpp"
#include "shell/plugins/serial_worker.hpp"
#include "shell/sql/migrator.hpp"
#include "shell/sql/statement.hpp"
#include "util/private_files.hpp"

namespace murlowen::shell::plugins {
namespace {

constexpr const char* kScheme = "sqlite:";
// A statement waits up to five seconds for another connection's lock before SQLite reports it as
// busy.
constexpr int kBusyTimeoutMs = 5000;

using Respond = std::function<void(util::Result<util::OrderedJson>)>;

// Runs `body` and answers with its result; an exception still answers, with its text.
template <typename Body>
void answer(const Respond& respond, Body&& body) {
  try {
    respond(body());
  } catch (const std::exception& e) {
    respond(util::Error(e.what()));
  }
}

util::Error not_loaded(const std::string& db) {
  return util::Error(fmt::format("database {} is not loaded", db));
}

}  // namespace

// One database and the thread that serves it. The entry may exist with a null `db`: before the
// opening has run, after it failed, or after a close.
struct SqlPlugin::Connection {
  explicit Connection(std::string db_string)
      : db_string(std::move(db_string)), worker(std::make_unique<SerialWorker>("sql-worker")) {}
  ~Connection() {
    worker.reset();  // lets the queued statements finish first
    close();
  }
  // Clearing the pointer makes a second close harmless, lets later statements answer that the
  // database is not loaded, and lets a later load open it again.
  void close() {
    if (db != nullptr) sqlite3_close_v2(db);
    db = nullptr;
  }

  const std::string db_string;
  sqlite3* db = nullptr;  // touched only on the worker thread
  std::unique_ptr<SerialWorker> worker;
};

SqlPlugin::SqlPlugin(AppHandle& app, std::span<const schema::Migration> migrations)
    : app_(app), migrations_(migrations) {}

// Defined here because destroying the connections needs the complete Connection type. Each one
// finishes its queued tasks before it goes.
SqlPlugin::~SqlPlugin() = default;

void SqlPlugin::handle(PluginCall call) {
  if (call.op == "load") return load(std::move(call));
  if (call.op == "select" || call.op == "execute") return run_statement(std::move(call));
  if (call.op == "close") return close(std::move(call));
  call.respond(util::Error(fmt::format("unknown sql operation `{}`", call.op)));
}

// The pointer stays usable after the lock is released: the map holds the connections by
// unique_ptr, and closing a database keeps its entry.
SqlPlugin::Connection* SqlPlugin::find(const std::string& db) {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(db);
  return it == connections_.end() ? nullptr : it->second.get();
}

void SqlPlugin::load(PluginCall call) {
  auto db = text_arg(call.args, "db");
  if (!db) return call.respond(std::move(db).error());
  // One exact string is accepted, so the page cannot choose another file to open or create.
  if (*db != schema::kConnectionString) {
    return call.respond(util::Error(fmt::format(
        "unsupported database \"{}\": only {} can be opened", *db, schema::kConnectionString)));
  }
  Connection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& slot = connections_[*db];
    // A repeated load reuses the entry and its worker, so two loads of one database run one after
    // the other.
    if (!slot) slot = std::make_unique<Connection>(*db);
    connection = slot.get();
  }
  connection->worker->post([this, connection, respond = std::move(call.respond)] {
    answer(respond, [&]() -> util::Result<util::OrderedJson> {
      // Already open: answer as the first load did, without running the migrations again.
      if (connection->db != nullptr) return util::OrderedJson(connection->db_string);
      auto dir = app_.app_data_dir();
      if (!dir) return explained("cannot find the application data folder", std::move(dir).error());
      if (auto created = util::create_private_dirs(*dir); !created) {
        return util::Error(
            fmt::format("cannot create {}: {}", dir->string(), created.error().cause()));
      }
      // Drops the scheme and keeps the rest as a path below the data folder: "sqlite:a.db" gives
      // "a.db".
      const auto path = *dir / connection->db_string.substr(std::string_view(kScheme).size());
      // SQLite gives its -wal, -shm and -journal files the database's own mode.
      if (auto made = util::make_private_file(path); !made) return std::move(made).error();
      sqlite3* db = nullptr;
      const int rc =
          sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      if (rc != SQLITE_OK) {
        // SQLite can return a handle even when opening fails. The message belongs to that handle,
        // so it is copied before the handle is closed; closing a null handle does nothing.
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return util::Error(fmt::format("cannot open {}: {}", path.string(), message));
      }
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      // The handle is still local here. If a migration fails it is closed and `connection->db`
      // stays null, so no statement runs on a partly migrated database and a later load tries
      // again.
      if (auto applied = sql::apply_migrations(db, migrations_); !applied) {
        sqlite3_close_v2(db);
        return std::move(applied).error();
      }
      connection->db = db;
      return util::OrderedJson(connection->db_string);
    });
  });
}

void SqlPlugin::run_statement(PluginCall call) {
  auto db = text_arg(call.args, "db");
  if (!db) return call.respond(std::move(db).error());
  auto query = text_arg(call.args, "query");
  if (!query) return call.respond(std::move(query).error());
  // Absent values become a JSON null, which is passed on to the statement code as it is.
  util::Json values =
      call.args.is_object() ? call.args.value("values", util::Json()) : util::Json();

  Connection* connection = find(*db);
  if (connection == nullptr) return call.respond(not_loaded(*db));
  const bool is_select = call.op == "select";
  connection->worker->post([connection, is_select, query = std::move(*query),
                            values = std::move(values), respond = std::move(call.respond)] {
    answer(respond, [&]() -> util::Result<util::OrderedJson> {
      // Tested on the worker rather than before posting, because a load or close queued earlier
      // may still change the answer.
      if (connection->db == nullptr) return not_loaded(connection->db_string);
      if (is_select) return sql::select(connection->db, query, values);
      auto done = sql::execute(connection->db, query, values);
      if (!done) return std::move(done).error();
      // The page receives a pair: the number of rows affected, then the last insert id.
      return util::OrderedJson::array({done->rows_affected, done->last_insert_id});
    });
  });
}

void SqlPlugin::close(PluginCall call) {
  // Without a name, or with null, every known connection is closed; an unknown name is an error.
  auto db = optional_text_arg(call.args, "db");
  if (!db) return call.respond(std::move(db).error());

  std::vector<Connection*> targets;
  {
    std::lock_guard lock(mutex_);
    if (db->has_value()) {
      const auto it = connections_.find(**db);
      if (it == connections_.end()) return call.respond(not_loaded(**db));
      targets.push_back(it->second.get());
    } else {
      for (auto& [name, connection] : connections_) targets.push_back(connection.get());
    }
  }
  // With no targets no task would ever answer the call, so it is answered here.
  if (targets.empty()) return call.respond(util::OrderedJson(true));

  // Each connection closes after the statements queued before it; the last one answers.
  auto remaining = std::make_shared<std::atomic<std::size_t>>(targets.size());
  // Shared because each posted task holds the responder, while only one of them calls it.
  auto respond = std::make_shared<Respond>(std::move(call.respond));
  for (Connection* connection : targets) {
    connection->worker->post([connection, remaining, respond] {
      connection->close();
      // fetch_sub returns the count before the subtraction. With two targets the tasks see 2 and
      // then 1, and the one that sees 1 answers, whichever worker it runs on.
      if (remaining->fetch_sub(1) == 1) (*respond)(util::OrderedJson(true));
    });
  }
}

}  // namespace murlowen::shell::plugins
