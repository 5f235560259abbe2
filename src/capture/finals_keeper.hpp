#pragma once
// The application as a recording's transcription sessions see it: every event goes on to the
// windows unchanged, and each final piece of transcript is also kept in the recording's folder
// before the page hears of it, so whatever the page showed survives a crash of the program. The
// finals are kept in memory too, for a page loaded again during the recording: the file may
// lack some (a full disk), the page saw them all.
#include <filesystem>
#include <mutex>
#include <vector>

#include "app_handle.hpp"
#include "capture/kept_finals.hpp"

namespace murlowen::capture {

class FinalsKeeper final : public AppHandle {
 public:
  FinalsKeeper(AppHandle& app, std::filesystem::path folder)
      : app_(app), file_(std::move(folder)) {}

  void emit(const std::string& event, const util::OrderedJson& payload) override;
  util::Result<std::filesystem::path> app_data_dir() const override { return app_.app_data_dir(); }
  AppState& state() override { return app_.state(); }
  Runtime& runtime() override { return app_.runtime(); }
  const config::Settings& settings() const override { return app_.settings(); }
  void exit(int code) override { app_.exit(code); }
  void quit(std::function<void()> last) override { app_.quit(std::move(last)); }

  // The finals the page has been sent so far, in the order it was sent them.
  std::vector<KeptFinal> kept() const;

 private:
  AppHandle& app_;
  FinalsFile file_;
  // Held from a final's arrival until it is sent on, so the kept order is the order sent.
  mutable std::mutex mutex_;
  std::vector<KeptFinal> kept_;
};

}  // namespace murlowen::capture
