/*
 * Turns a query and a JSON array of values into one bound SQLite statement, runs it and converts
 * the outcome back. `select` and `execute` both start with `prepare`, which refuses bad input
 * before anything is stepped, and then step until SQLITE_DONE. The statement is held by a smart
 * pointer, so each early error return also finalizes it. Errors from SQLite carry the connection's
 * current message.
 */
#include "shell/sql/statement.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace murlowen::shell::sql {
namespace {

struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

util::Error db_error(sqlite3* db) {
  return util::Error(sqlite3_errmsg(db));
}

// `index` counts from 1, as SQLite's placeholders do. The unsigned test comes before the integer
// test, which is true for unsigned values as well: 9223372036854775807 is bound, while
// 9223372036854775808 is refused instead of wrapping to a negative number.
util::Result<void> bind_one(sqlite3* db, sqlite3_stmt* stmt, int index, const util::Json& v) {
  int rc = SQLITE_OK;
  if (v.is_null()) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (v.is_boolean()) {
    rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
  } else if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return util::Error(fmt::format("value {} does not fit a 64-bit integer", index));
    }
    rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(u));
  } else if (v.is_number_integer()) {
    rc = sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    rc = sqlite3_bind_double(stmt, index, v.get<double>());
  } else if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the JSON
    // value's lifetime. The explicit size keeps embedded zero bytes.
    rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    return util::Error(fmt::format(
        "value {} is an array or object; only numbers, texts, booleans and null can be bound",
        index));
  }
  if (rc != SQLITE_OK) return db_error(db);
  return {};
}

util::Result<Statement> prepare(sqlite3* db, std::string_view query, const util::Json& values) {
  if (!values.is_null() && !values.is_array()) {
    return util::Error("`values` must be an array");
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail) !=
      SQLITE_OK) {
    return db_error(db);
  }
  Statement stmt(raw);
  // Text that is empty or only a comment compiles without an error but yields a null statement.
  if (!stmt) return util::Error("the query holds no statement");

  // Values belong to one statement; a second one would run with none of them, so refuse it.
  const char* end = query.data() + query.size();
  // `tail` points just past the first statement, and compiling the rest shows whether it matters.
  // `SELECT 1; -- note` passes because the rest yields no statement; `SELECT 1; SELECT 2` is
  // refused, and so is a rest that does not compile.
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
    Statement rest(next);
    if (rc != SQLITE_OK || rest) {
      return util::Error("the query holds more than one statement; send one statement per call");
    }
  }

  const std::size_t given = values.is_array() ? values.size() : 0;
  // This is the highest placeholder index, not the number of occurrences: `?1` used twice takes
  // one value, while `?3` alone takes three.
  const int expected = sqlite3_bind_parameter_count(stmt.get());
  if (given != static_cast<std::size_t>(expected)) {
    return util::Error(
        fmt::format("the statement takes {} value(s) but {} were given", expected, given));
  }
  for (std::size_t i = 0; i < given; ++i) {
    if (auto r = bind_one(db, stmt.get(), static_cast<int>(i + 1), values[i]); !r) {
      return std::move(r).error();
    }
  }
  return stmt;
}

util::OrderedJson column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, i);
      // JSON has no infinity, so a non-finite REAL becomes null.
      return std::isfinite(d) ? util::OrderedJson(d) : util::OrderedJson(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The size is read after the text call, which may convert the value and so change its byte
      // count.
      const int size = sqlite3_column_bytes(stmt, i);
      return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      const int size = sqlite3_column_bytes(stmt, i);
      util::OrderedJson array = util::OrderedJson::array();
      // An empty blob has size 0, so its possibly null pointer is not read and the result is an
      // empty array.
      for (int b = 0; b < size; ++b) array.push_back(bytes[b]);
      return array;
    }
    default:
      return nullptr;
  }
}

}  // namespace

util::Result<util::OrderedJson> select(sqlite3* db, std::string_view query,
                                       const util::Json& values) {
  auto stmt = prepare(db, query, values);
  if (!stmt) return std::move(stmt).error();
  sqlite3_stmt* s = stmt->get();
  const int columns = sqlite3_column_count(s);
  util::OrderedJson rows = util::OrderedJson::array();
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return db_error(db);
    util::OrderedJson row = util::OrderedJson::object();
    for (int i = 0; i < columns; ++i) {
      const char* name = sqlite3_column_name(s, i);
      // Columns that share a name share a key, and the later one wins: `SELECT 1 AS a, 2 AS a`
      // gives a single `a` of 2. An alias keeps both.
      row[name != nullptr ? name : ""] = column_value(s, i);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

util::Result<ExecuteOutcome> execute(sqlite3* db, std::string_view query,
                                     const util::Json& values) {
  auto stmt = prepare(db, query, values);
  if (!stmt) return std::move(stmt).error();
  const sqlite3_int64 total_before = sqlite3_total_changes64(db);
  // Rows are stepped over and dropped, so a statement that returns some, such as an INSERT with
  // RETURNING, still runs to its end.
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return db_error(db);
  }
  ExecuteOutcome out;
  // changes() keeps the count of the last data change, so a statement that changed nothing
  // (a schema change, a select) reads it from the total instead.
  if (sqlite3_total_changes64(db) != total_before) out.rows_affected = sqlite3_changes64(db);
  // This belongs to the connection, not the statement: after an UPDATE it still holds the rowid of
  // an earlier insert, or 0 if there was none.
  out.last_insert_id = sqlite3_last_insert_rowid(db);
  return out;
}

}  // namespace murlowen::shell::sql
