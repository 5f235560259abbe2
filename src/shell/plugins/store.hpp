#pragma once
// A small key-value store kept as a JSON object in a file of the application data folder.
// `load {path}` answers a resource id that the other operations name; changes stay in memory
// until `save` writes the whole file (atomically: a new file renamed over the old one).
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "app_handle.hpp"
#include "shell/plugin.hpp"

namespace murlowen::shell::plugins {

class StorePlugin final : public Plugin {
 public:
  explicit StorePlugin(AppHandle& app);

  std::string_view name() const override { return "store"; }
  void handle(PluginCall call) override;

 private:
  struct Store {
    std::filesystem::path file;
    util::Json entries = util::Json::object();
  };

  util::Result<util::OrderedJson> dispatch(const std::string& op, const util::Json& args);
  util::Result<util::OrderedJson> load(const util::Json& args);
  util::Result<Store*> find(const util::Json& args);

  AppHandle& app_;
  std::mutex mutex_;
  std::map<std::int64_t, Store> stores_;
  std::int64_t next_rid_ = 1;
};

}  // namespace murlowen::shell::plugins
