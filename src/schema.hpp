#pragma once
// The database schema as data: the migrations that the SQL plug-in applies, in version order, when
// the page first opens "sqlite:murlowen.db". The back end itself never queries the database.
#include <span>

namespace murlowen::schema {

inline constexpr const char* kConnectionString = "sqlite:murlowen.db";

enum class MigrationKind { Up };

struct Migration {
  int version;
  const char* description;
  const char* sql;
  MigrationKind kind;
};

std::span<const Migration> migrations();

}  // namespace murlowen::schema
