#pragma once
// What the back end may ask of the running application: broadcast events, the data folder, the
// managed state, the run times and the settings. The shell implements it for the real windows;
// the headless driver and the tests implement it without any window.
#include <filesystem>
#include <functional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen {

struct AppState;
class Runtime;
namespace config {
struct Settings;
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts an event to every window. Safe from any thread.
  virtual void emit(const std::string& event, const util::OrderedJson& payload) = 0;

  // The per-application data folder (holds murlowen.db and audio/); not created here.
  virtual util::Result<std::filesystem::path> app_data_dir() const = 0;

  virtual AppState& state() = 0;
  virtual Runtime& runtime() = 0;
  virtual const config::Settings& settings() const = 0;

  // Ends the process with `code` once the event loop can stop. During a quit (below) the page's
  // exit means that it has stored what it had to, and the quit goes on to its last step.
  virtual void exit(int code) = 0;

  // Ends the application as the user's Quit does: a running recording is stopped and stored first
  // (within a bound), then `last` runs on the main thread. Safe from any thread.
  virtual void quit(std::function<void()> last) = 0;
};

}  // namespace murlowen
