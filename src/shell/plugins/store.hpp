#pragma once
// A small key-value store kept as a JSON object in a file of the application data folder.
// `load {path}` answers a resource id that the other operations name; changes stay in memory
// until `save` writes the whole file (atomically: a new file renamed over the old one, so a full
// disk leaves the old file whole). Calls are answered in order from a thread of the plug-in's own.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app_handle.hpp"
#include "shell/plugin.hpp"

namespace murlowen::shell::plugins {

class SerialWorker;

class StorePlugin final : public Plugin {
 public:
  explicit StorePlugin(AppHandle& app);
  ~StorePlugin() override;
  StorePlugin(const StorePlugin&) = delete;
  StorePlugin& operator=(const StorePlugin&) = delete;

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
  // Last member: destroyed first, so queued calls finish while the stores still exist.
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace murlowen::shell::plugins
