/*
 * Checks which addresses the opener plug-in passes on and how it reveals files, without touching a
 * desktop. The plug-in gets a launcher that writes each URI into a log shared with the fixture, so
 * a test calls an operation, waits for the answer and then reads the log. Clearing the log's
 * `file_manager` flag makes revealing fail, which drives the plug-in into its fallback.
 */
#include "shell/plugins/opener.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "plugin_caller.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

using shell::plugins::OpenerPlugin;

// Records what would have been handed to the desktop.
struct RecordingLauncher final : shell::plugins::DesktopLauncher {
  // Held through a shared pointer because the launcher itself is moved into the plug-in; the
  // fixture keeps its own reference to read the results.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> shown;
    bool file_manager = true;
  };
  explicit RecordingLauncher(std::shared_ptr<Log> log) : log(std::move(log)) {}
  util::Result<void> open_uri(const std::string& uri) override {
    std::lock_guard lock(log->mutex);
    log->opened.push_back(uri);
    return {};
  }
  util::Result<void> show_item(const std::string& uri) override {
    std::lock_guard lock(log->mutex);
    // Returns before recording, so a failed attempt leaves `shown` unchanged.
    if (!log->file_manager) return util::Error("The name is not activatable");
    log->shown.push_back(uri);
    return {};
  }
  std::shared_ptr<Log> log;
};

class OpenerTest : public ::testing::Test {
 protected:
  // Must be declared before plugin_, whose initializer reads it; members are initialized in
  // declaration order.
  std::shared_ptr<RecordingLauncher::Log> log_ = std::make_shared<RecordingLauncher::Log>();
  OpenerPlugin plugin_{std::make_unique<RecordingLauncher>(log_)};
};

TEST_F(OpenerTest, OpensOnlyWebMailAndTelephoneAddresses) {
  const struct {
    std::string url;
    const char* error;  // null: opened unchanged
  } cases[] = {
      {"https://murlowen.app", nullptr},
      {"http://127.0.0.1:1420/path?q=1&r='x'#frag", nullptr},
      {"HTTPS://Example.COM/", nullptr},
      {"https://example.com/?a=$(touch%20x);b=`id`", nullptr},
      {"mailto:someone@example.com?subject=hi", nullptr},
      {"tel:+82-2-123-4567", nullptr},
      {"file:///etc/passwd", "only http, https, mailto and tel"},
      {"FILE:///home", "only http, https, mailto and tel"},
      {"javascript:alert(1)", "only http, https, mailto and tel"},
      {"data:text/html,<script>1</script>", "only http, https, mailto and tel"},
      {"murlowen://localhost/index.html", "only http, https, mailto and tel"},
      {"ftp://example.com/x", "only http, https, mailto and tel"},
      {"relative/page.html", "only http, https, mailto and tel"},
      {"/usr/bin/xterm", "only http, https, mailto and tel"},
      {"httpx://example.com", "only http, https, mailto and tel"},
      {"https://", "names no host"},
      {"http:///etc/passwd", "names no host"},
      {"mailto:", "names no recipient"},
      {"https://a b.com", "spaces or control characters"},
      {"https://example.com/\n--new-window", "spaces or control characters"},
      {"", "the address is empty"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = call(plugin_, "open_url", {{"url", c.url}});
    if (c.error == nullptr) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_TRUE(answer->is_null());
      expected.push_back(c.url);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_NE(answer.error().message().find(c.error), std::string::npos)
          << answer.error().message();
    }
  }
  // Comparing the whole list also proves that no refused address reached the launcher.
  EXPECT_EQ(log_->opened, expected);
  EXPECT_FALSE(call(plugin_, "open_url", util::Json::object()));
  EXPECT_FALSE(call(plugin_, "open_path", {{"path", "/tmp"}}));
}

TEST_F(OpenerTest, RevealShowsTheItemOrOpensItsFolder) {
  TempDir dir;
  const auto file = dir.path() / "audio" / "1700000000000" / "mic 1.opus";
  write_file(file, "x");
  // Joined without escaping, so the temporary directory's path must contain no character that
  // needs percent-encoding. The file name does: its space becomes %20.
  const std::string folder_uri = "file://" + (dir.path() / "audio" / "1700000000000").string();

  auto shown = call(plugin_, "reveal_item_in_dir", {{"path", file.string()}});
  ASSERT_TRUE(shown) << shown.error().message();
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0], folder_uri + "/mic%201.opus");

  // Now show_item fails, and the plug-in is expected to open the parent folder instead and still
  // answer success.
  log_->file_manager = false;
  auto fallback = call(plugin_, "reveal_item_in_dir", {{"path", file.string()}});
  ASSERT_TRUE(fallback) << fallback.error().message();
  ASSERT_EQ(log_->opened.size(), 1u);
  EXPECT_EQ(log_->opened[0], folder_uri);

  // A relative path is refused as such, and a missing one is refused before any launcher call can
  // report success.
  const struct {
    std::string path;
    const char* error;
  } refused[] = {
      {"audio/1700000000000", "is not absolute"},
      {(dir.path() / "missing").string(), "there is no file or folder"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    auto answer = call(plugin_, "reveal_item_in_dir", {{"path", c.path}});
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find(c.error), std::string::npos)
        << answer.error().message();
  }
}

}  // namespace
}  // namespace murlowen::testing
