// The Secret Service layer when the service is missing or never answers: a clear error within
// the bound on its answers, never a hang.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {
namespace {

// A unix socket that accepts connections and never says a word.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0) {
      throw std::runtime_error("silent socket");
    }
  }
  ~SilentSocket() { ::close(fd_); }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

 private:
  int fd_ = -1;
};

std::string probe(const std::string& bus, const std::vector<std::string>& args,
                  std::chrono::milliseconds* took) {
  ChildOptions options;
  options.args = args;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"DISPLAY", std::nullopt}};
  std::string out;
  std::string err;
  const auto start = std::chrono::steady_clock::now();
  run_program(bin_dir() / "secret_store_probe", options, "", &out, &err);
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                start);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SecretServiceFailures, ClearErrorsAndNoHang) {
  TempDir dir;
  SilentSocket silent(dir.path() / "silent.sock");
  struct Case {
    const char* label;
    std::string bus;
    const char* cause;  // part of the logged chain
  };
  const Case cases[] = {
      {"no bus at that address", "unix:path=" + (dir.path() / "missing.sock").string(),
       "Could not connect"},
      {"a bus that never answers", "unix:path=" + (dir.path() / "silent.sock").string(),
       "did not answer within 1000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::chrono::milliseconds took{};
    const std::string load = probe(c.bus, {"load", "SONIOX_API_KEY"}, &took);
    EXPECT_TRUE(load.starts_with("err secret load failed for SONIOX_API_KEY|")) << load;
    EXPECT_NE(load.find(c.cause), std::string::npos) << load;
    EXPECT_LT(took, std::chrono::seconds(20));
    const std::string save = probe(c.bus, {"save", "SONIOX_API_KEY", "v"}, &took);
    EXPECT_TRUE(save.starts_with("err secret save failed for SONIOX_API_KEY|")) << save;
    EXPECT_LT(took, std::chrono::seconds(20));
    const std::string clear = probe(c.bus, {"clear", "SONIOX_API_KEY"}, &took);
    EXPECT_TRUE(clear.starts_with("err secret clear failed for SONIOX_API_KEY|")) << clear;
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

// A private session bus of its own, and no display: the Secret Service it activates has no
// keyring and cannot ask for one. The store says the keyring stands in the way, at once.
TEST(SecretServiceFailures, NoKeyringAndNoDisplayIsAClearError) {
  TempDir home;
  ChildOptions options;
  options.args = {"--", (bin_dir() / "secret_store_probe").string(), "save", "SONIOX_API_KEY", "v"};
  options.env = {{"HOME", home.path().string()},
                 {"XDG_DATA_HOME", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  std::string out;
  std::string err;
  run_program("/usr/bin/dbus-run-session", options, "", &out, &err);
  EXPECT_TRUE(out.starts_with("err secret save failed for SONIOX_API_KEY|")) << "out: " << out;
  EXPECT_NE(out.find("keyring unavailable"), std::string::npos) << out;
}

}  // namespace
}  // namespace murlowen::testing
