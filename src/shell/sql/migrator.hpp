#pragma once
// Applies registered migrations to an open SQLite connection: each exactly once per database, in
// ascending version order, each inside its own transaction together with its record, so a
// migration that ran is never left unrecorded. The first failure stops the rest.
#include <sqlite3.h>

#include <span>

#include "schema.hpp"
#include "util/result.hpp"

namespace murlowen::shell::sql {

// The table that records applied migrations.
inline constexpr const char* kMigrationsTable = "_murlowen_migrations";

// Returns the number of migrations applied now. The error is SQLite's own message.
util::Result<int> apply_migrations(sqlite3* db, std::span<const schema::Migration> migrations);

}  // namespace murlowen::shell::sql
