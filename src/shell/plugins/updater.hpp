#pragma once
// Self-update. `check` reads the manifest (see updater/manifest.hpp) and offers its version only
// when it is strictly newer than the running one. `download_and_install` downloads the package
// (the new `murlowen` program itself) beside the installed program, reporting Started, Progress
// and Finished on the call's channel, verifies its minisign signature against the built-in public
// key, and only then renames it over the installed program. The page restarts afterwards.
// `installed_by_package` answers whether this copy is one the system's package manager keeps
// (dpkg's lists name it, or its folder is not the user's to write), which the in-app install
// refuses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/plugin.hpp"
#include "shell/plugins/updater/manifest.hpp"
#include "shell/plugins/updater/package_database.hpp"

namespace murlowen::shell::plugins {

class SerialWorker;

struct UpdaterOptions {
  std::string manifest_url;
  std::string public_key;  // Base64 of the minisign public-key file
  std::string current_version;
  std::filesystem::path installed_program;  // the file an update replaces
  updater::DpkgDatabase package_database;
  std::string platform_key{updater::platform_key()};
  std::chrono::milliseconds check_timeout{10000};
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::seconds stall_timeout{30};
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options);
  ~UpdaterPlugin() override;

  std::string_view name() const override { return "updater"; }
  void handle(PluginCall call) override;

 private:
  struct Offer {
    std::string version;
    updater::PlatformEntry package;
  };

  bool installed_by_package() const;  // reads the package database
  util::Result<util::OrderedJson> check(const util::Json& args);
  util::Result<util::OrderedJson> download_and_install(const PluginCall& call);

  const UpdaterOptions options_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::map<std::int64_t, Offer> offers_;  // by the rid handed to the page
  std::int64_t next_rid_ = 1;
  // Checks, and the look into the package database, never wait behind a long download.
  std::unique_ptr<SerialWorker> check_worker_;
  std::unique_ptr<SerialWorker> install_worker_;
};

}  // namespace murlowen::shell::plugins
