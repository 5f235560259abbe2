#pragma once
// Opens web, mail and telephone addresses with the desktop's handlers, and shows files in their
// folder. Only http://, https://, mailto: and tel: addresses are opened: a page must not be able
// to run local files or other schemes' handlers.
#include <memory>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/plugins/desktop_launcher.hpp"

namespace murlowen::shell::plugins {

class SerialWorker;

// Succeeds for the addresses the opener may open; otherwise says why not.
util::Result<void> check_url_allowed(std::string_view url);

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(std::unique_ptr<DesktopLauncher> launcher);
  ~OpenerPlugin() override;

  std::string_view name() const override { return "opener"; }
  void handle(PluginCall call) override;

 private:
  util::Result<util::OrderedJson> open_url(const util::Json& args);
  util::Result<util::OrderedJson> reveal_item_in_dir(const util::Json& args);

  std::unique_ptr<DesktopLauncher> launcher_;
  // Launching can wait on D-Bus; the caller's thread does not.
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace murlowen::shell::plugins
