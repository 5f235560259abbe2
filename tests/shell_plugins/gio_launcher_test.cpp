/*
 * Checks how addresses are opened and items shown, each against a desktop the tests make up.
 * Opening runs in a separate probe program, whose environment picks the desktop folders; the tests
 * read back what a scripted browser received, or the probe's status and output when no handler
 * exists. Showing an item runs in this process, while a fake file manager answers on the session
 * bus from its own thread, so the call under test can block until its reply comes.
 */
#include "shell/platform/gio_launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {
namespace {

// The probe opening `url` with the desktop folders under `dir` alone: data/, config/ and a home.
ChildOptions desktop(const TempDir& dir, const std::string& url) {
  // The system folders point to an empty one instead of being left unset, since the XDG defaults
  // would bring in the machine's own handlers.
  std::filesystem::create_directories(dir.path() / "empty");
  ChildOptions options;
  options.args = {url};
  options.env["HOME"] = dir.path().string();
  options.env["XDG_DATA_HOME"] = (dir.path() / "data").string();
  options.env["XDG_DATA_DIRS"] = (dir.path() / "empty").string();
  options.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
  options.env["XDG_CONFIG_DIRS"] = (dir.path() / "empty").string();
  return options;
}

TEST(GioLauncher, HandsTheAddressToTheSchemeHandlerAsOneArgument) {
  TempDir dir;
  const auto handler = dir.path() / "fake-browser";
  // Writes the argument count, then one argument per line, and renames the finished file, so
  // waiting for .out can't find it half written.
  write_file(handler,
             "#!/bin/sh\n"
             "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
             "mv \"$0.tmp\" \"$0.out\"\n");
  ::chmod(handler.c_str(), 0755);
  write_file(dir.path() / "data" / "applications" / "fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(dir.path() / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
             "x-scheme-handler/http=fake-browser.desktop\n");

  // Shell syntax in an address must arrive as text, never run.
  const std::string url = "https://example.test/p?a=1&b=$(touch${IFS}" + dir.path().string() +
                          "/pwned)&c=`id`;d='x'\"#frag";
  std::string out, err;
  const int status = run_program(bin_dir() / "open_uri_probe", desktop(dir, url), "", &out, &err);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << err;
  // The browser is a process of its own and may still be writing when the probe has exited.
  ASSERT_TRUE(wait_for_file(handler.string() + ".out"));
  // The leading 1 shows the address was not split; a shell would have expanded ${IFS} to blanks
  // and run touch, leaving the file looked for next.
  EXPECT_EQ(read_file(handler.string() + ".out"), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

// A desktop with no handler for the scheme: the page's answer says what is missing, and the log
// keeps the same line.
TEST(GioLauncher, WithoutAHandlerTheOpenerSaysWhatIsMissingAndLogsIt) {
  const struct {
    const char* url;
    const char* missing;
  } cases[] = {
      {"https://soniox.com/pricing", "no default web browser is set to open https addresses"},
      {"http://127.0.0.1:1420/", "no default web browser is set to open http addresses"},
      {"mailto:someone@example.com", "no default mail program is set to open mailto addresses"},
  };
  for (const auto& c : cases) {
    // A new folder for each case has no data or config entries, so the lookup finds no handler for
    // the scheme.
    TempDir dir;
    std::string out, err;
    const int status =
        run_program(bin_dir() / "open_uri_probe", desktop(dir, c.url), "", &out, &err);
    const std::string text = std::string("cannot open ") + c.url + ": " + c.missing;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.url << out << err;
    EXPECT_EQ(out, "error: " + text + "\n") << err;
    EXPECT_NE(err.find("[opener] " + text + "\n"), std::string::npos) << err;
  }
}

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager {
 public:
  // Returns only once run has claimed the bus name or failed, so ready needs no lock: state_ does
  // not change afterwards.
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~FakeFileManager() {
    if (loop_ != nullptr) {
      // Queued on the loop's own context, the quit also works if run has reported Ready but not
      // yet entered the loop; a direct g_main_loop_quit at that moment would be lost and join
      // would wait forever.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  bool ready() const { return state_ == State::Ready; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  enum class State { Starting, Ready, Failed };

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The iterator has to be freed here; the &s strings only point into parameters, so shown_
      // keeps copies.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(fm->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    // Answered after the addresses are stored, so a caller that waits for the reply finds them in
    // shown.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run() {
    context_ = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default at registration; without
    // this, on_call would not run from loop_.
    g_main_context_push_thread_default(context_);
    static const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection, not the shared one of g_bus_get_sync, makes this a separate client
    // that can be closed without cutting off other users in the process.
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    bool ok = false;
    if (bus != nullptr) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so the object is there for the first call sent to
      // that name.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        ok = result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    // Set before state_ is published, because the destructor decides by loop_ whether there is a
    // loop to quit; after a failed start it stays null and run ends by itself.
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = ok ? State::Ready : State::Failed;
    }
    ready_cv_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Started in the constructor's body, not its initializer list, so the members declared below
  // already exist when run first uses them.
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  State state_ = State::Starting;
  std::vector<std::string> shown_;
};

TEST(GioLauncher, ShowsItemsThroughTheFileManagerOnTheSessionBus) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a session bus (run inside dbus-run-session)";
  }
  FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.ready());
  auto launcher = platform::make_gio_launcher();
  // The %20 must arrive still encoded, and the address exactly once: a decoded blank or a second
  // entry fails the comparison.
  const std::string uri = "file:///home/user/audio/1700000000000/mic%201.opus";
  auto shown = launcher->show_item(uri);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{uri});
}

}  // namespace
}  // namespace murlowen::testing
