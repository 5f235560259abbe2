#pragma once
// Runs one statement of the page on an open connection. Values are bound to the statement's
// placeholders in order and never become part of its text.
#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::shell::sql {

// The rows, each an object keyed by column name in column order: INTEGER and REAL as numbers,
// TEXT as a string, NULL as null, BLOB as an array of bytes.
util::Result<util::OrderedJson> select(sqlite3* db, std::string_view query,
                                       const util::Json& values);

struct ExecuteOutcome {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

util::Result<ExecuteOutcome> execute(sqlite3* db, std::string_view query, const util::Json& values);

}  // namespace murlowen::shell::sql
