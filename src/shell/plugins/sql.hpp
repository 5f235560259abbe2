#pragma once
// The page's database: "sqlite:murlowen.db" in the application data folder. `load` opens it and
// applies the registered migrations before answering; `select`, `execute` and `close` then act on
// it. Every connection has one worker thread, so its statements run one at a time in the order
// the calls arrived, and the calling thread never waits for SQLite.
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "app_handle.hpp"
#include "schema.hpp"
#include "shell/plugin.hpp"

namespace murlowen::shell::plugins {

class SqlPlugin final : public Plugin {
 public:
  explicit SqlPlugin(AppHandle& app,
                     std::span<const schema::Migration> migrations = schema::migrations());
  ~SqlPlugin() override;

  std::string_view name() const override { return "sql"; }
  void handle(PluginCall call) override;

 private:
  struct Connection;

  void load(PluginCall call);
  void run_statement(PluginCall call);
  void close(PluginCall call);
  // The connection of a loaded database, or null.
  Connection* find(const std::string& db);

  AppHandle& app_;
  std::span<const schema::Migration> migrations_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
};

}  // namespace murlowen::shell::plugins
