// The Debian package as a user gets it: made with CPack from this build, unpacked into a private
// root, its files where a desktop looks for them, the desktop entry and the metainfo accepted by
// their validators, and the unpacked program started from there: its window, its icons from the
// package's theme folder, its players' audio output, and its sidecar recording the microphone.
// Installed by dpkg into a private root, its program is left to the package manager.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>
#include <sstream>

#include "shell/plugins/updater/staged_program.hpp"

#include "support/desktop_app.hpp"
#include "support/system_share.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"
#include "support_paths.hpp"
#include "version.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

struct Ran {
  int status = -1;
  std::string out, err;
  bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

Ran run(const std::string& program, std::vector<std::string> args) {
  Ran r;
  ChildOptions o;
  o.args = std::move(args);
  r.status = run_program(program, o, "", &r.out, &r.err);
  return r;
}

std::string desktop_key(const std::string& entry, const std::string& key) {
  const std::string start = key + "=";
  std::size_t at = entry.rfind("\n" + start);
  if (at != std::string::npos) {
    at += 1;
  } else if (entry.compare(0, start.size(), start) == 0) {
    at = 0;
  } else {
    return "";
  }
  const std::size_t from = at + start.size();
  return entry.substr(from, entry.find('\n', from) - from);
}

// Every option and variable a manual page lists: the names on the tag line after each .TP.
std::set<std::string> listed_names(const std::string& manual) {
  std::set<std::string> names;
  std::istringstream lines(manual);
  bool tag = false;
  for (std::string line; std::getline(lines, line); tag = line == ".TP") {
    if (!tag || (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0)) continue;
    std::istringstream words(line.substr(line.find(' ') + 1));
    for (std::string word; words >> word;) {
      if (word.rfind("\\-\\-", 0) == 0) {
        names.insert("--" + word.substr(4));
      } else if (word.size() > 1 &&
                 word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos) {
        names.insert(word);
      }
    }
  }
  return names;
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new TempDir();
    const auto config = bin_dir().parent_path() / "CPackConfig.cmake";
    const Ran made = run("/usr/bin/cpack",
                         {"-G", "DEB", "--config", config.string(), "-B", out_->path().string()});
    ASSERT_TRUE(made.ok()) << made.out << made.err;
    for (const auto& entry : std::filesystem::directory_iterator(out_->path())) {
      if (entry.path().extension() == ".deb") deb_ = new std::filesystem::path(entry.path());
    }
    ASSERT_NE(deb_, nullptr) << made.out;
    root_ = new std::filesystem::path(out_->path() / "root");
    const Ran unpacked = run("/usr/bin/dpkg-deb", {"-x", deb_->string(), root_->string()});
    ASSERT_TRUE(unpacked.ok()) << unpacked.err;
  }
  static void TearDownTestSuite() {
    delete deb_;
    delete root_;
    delete out_;
  }
  void SetUp() override {
    ASSERT_NE(deb_, nullptr);
    ASSERT_NE(root_, nullptr);
  }
  static std::filesystem::path usr() { return *root_ / "usr"; }
  // A manual page of the package, uncompressed.
  static Ran man_page(const std::string& name) {
    return run("/bin/sh", {"-c", "zcat '" + (usr() / "share/man/man1" / name).string() + "'"});
  }

  static TempDir* out_;
  static std::filesystem::path* deb_;
  static std::filesystem::path* root_;
};
TempDir* Package::out_ = nullptr;
std::filesystem::path* Package::deb_ = nullptr;
std::filesystem::path* Package::root_ = nullptr;

TEST_F(Package, HoldsTheProgramSidecarEntryIconsAndMetainfoWithComputedDependencies) {
  const auto share = usr() / "share";
  for (const auto& file :
       {usr() / "bin" / "murlowen", usr() / "bin" / "murlowen-mic",
        share / "applications" / "app.murlowen.desktop.desktop",
        share / "metainfo" / "app.murlowen.desktop.metainfo.xml",
        share / "icons/hicolor/scalable/apps/app.murlowen.desktop.svg",
        share / "icons/hicolor/symbolic/apps/murlowen-tray-symbolic.svg",
        share / "icons/hicolor/16x16/apps/app.murlowen.desktop.png",
        share / "icons/hicolor/48x48/apps/app.murlowen.desktop.png",
        share / "icons/hicolor/256x256/apps/app.murlowen.desktop.png",
        share / "doc" / "murlowen" / "copyright", share / "doc" / "murlowen" / "changelog.gz",
        share / "doc" / "murlowen" / "README.md.gz", share / "man" / "man1" / "murlowen.1.gz",
        share / "man" / "man1" / "murlowen-mic.1.gz",
        usr() / "lib/murlowen/gstreamer-1.0/libgstmurlowenplayback.so"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  }
  const Ran fields =
      run("/usr/bin/dpkg-deb", {"-f", deb_->string(), "Package", "Depends", "Recommends"});
  ASSERT_TRUE(fields.ok()) << fields.err;
  EXPECT_NE(fields.out.find("Package: murlowen"), std::string::npos) << fields.out;
  for (const char* library : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1",
                              "libpulse0", "libsecret-1-0", "libgstreamer1.0-0"}) {
    EXPECT_NE(fields.out.find(library), std::string::npos) << library << " in " << fields.out;
  }
  // Dictation's fallback microphone (ALSA's pulse plug-in) and a Secret Service for the keys.
  EXPECT_NE(fields.out.find("Recommends: libasound2-plugins, gnome-keyring"), std::string::npos)
      << fields.out;
}

TEST_F(Package, TheDesktopEntryAndTheMetainfoPassTheirValidators) {
  const auto share = usr() / "share";
  const Ran entry = run("/usr/bin/desktop-file-validate",
                        {(share / "applications" / "app.murlowen.desktop.desktop").string()});
  EXPECT_TRUE(entry.ok()) << entry.out << entry.err;
  EXPECT_EQ(entry.out + entry.err, "");
  const Ran meta = run("/usr/bin/appstreamcli",
                       {"validate", "--no-net",
                        (share / "metainfo" / "app.murlowen.desktop.metainfo.xml").string()});
  EXPECT_TRUE(meta.ok()) << meta.out << meta.err;
  // Its release is the program's own version.
  const std::string metainfo = read_file(share / "metainfo" / "app.murlowen.desktop.metainfo.xml");
  EXPECT_NE(metainfo.find(std::string("<release version=\"") + config::kAppVersion + "\""),
            std::string::npos)
      << metainfo;
}

TEST_F(Package, LintianFindsNoErrorOrWarning) {
  // Info-level tags stay allowed: a sanitized test build is not fortified, a release build is.
  const Ran lint = run("/usr/bin/lintian",
                       {"--fail-on", "error,warning", "--no-tag-display-limit", deb_->string()});
  EXPECT_TRUE(lint.ok()) << lint.out << lint.err;
  EXPECT_EQ(lint.out, "");
}

TEST_F(Package, ItsDocumentationIsCompressedAsDebianShipsItAndHoldsTheReadmeTheSettingsPointTo) {
  const auto doc = usr() / "share" / "doc" / "murlowen";
  // gzip -9n: no name or time stamp, so the package holds the bytes the source gives.
  EXPECT_FALSE(std::filesystem::exists(doc / "README.md"));
  const Ran gzipped =
      run("/bin/sh", {"-c", "gzip -9n <'" + (source_dir() / "README.md").string() + "'"});
  ASSERT_TRUE(gzipped.ok()) << gzipped.err;
  EXPECT_TRUE(read_file(doc / "README.md.gz") == gzipped.out);
  // The settings' dictation row, and the manual page, send the user to this section.
  const Ran readme = run("/bin/sh", {"-c", "zcat '" + (doc / "README.md.gz").string() + "'"});
  ASSERT_TRUE(readme.ok()) << readme.err;
  EXPECT_NE(readme.out.find("\n## Dictation on Linux\n"), std::string::npos);
  const Ran manual = man_page("murlowen.1.gz");
  EXPECT_NE(manual.out.find("/usr/share/doc/murlowen/README.md.gz"), std::string::npos);
  // The package's own version heads its changelog.
  const Ran changelog = run("/bin/sh", {"-c", "zcat '" + (doc / "changelog.gz").string() + "'"});
  ASSERT_TRUE(changelog.ok()) << changelog.err;
  EXPECT_EQ(changelog.out.rfind(std::string("murlowen (") + config::kAppVersion + ") ", 0), 0u)
      << changelog.out;
}

// Asked from a terminal, over ssh or in a script, where there may be no display: the answer comes
// at once and nothing starts (no debug log is begun).
TEST_F(Package, TheProgramAnswersHelpAndVersionWithoutADisplay) {
  const std::set<std::string> listed = listed_names(man_page("murlowen.1.gz").out);
  ASSERT_TRUE(listed.contains("--automation") && listed.contains("MURLOWEN_RELAY_URL"));
  const struct {
    const char* arg;
    std::string shows;
  } cases[] = {
      {"--help", "Usage: murlowen [--automation]\n"},
      {"--version", std::string("murlowen ") + config::kAppVersion + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir home;
    ChildOptions o;
    o.args = {c.arg};
    o.pipe_stdin = false;
    o.env = {{"DISPLAY", std::nullopt},       {"WAYLAND_DISPLAY", std::nullopt},
             {"HOME", home.path().string()},  {"XDG_STATE_HOME", std::nullopt},
             {"XDG_DATA_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    ChildProcess program(usr() / "bin" / "murlowen", o);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << program.err();
    EXPECT_EQ(program.err(), "");
    EXPECT_EQ(program.out().rfind(c.shows, 0), 0u) << program.out();
    if (std::string(c.arg) == "--help") {
      for (const auto& item : listed)
        EXPECT_NE(program.out().find(item), std::string::npos) << item;
    } else {
      EXPECT_EQ(program.out(), c.shows);
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << "the program started";
  }
}

// dpkg itself installs the package into a private root: its database names the program, so the
// updater leaves it to the package manager even for root, who may write its folder. The copy
// dpkg-deb only unpacked, which no database names, stays the user's to update.
TEST_F(Package, ACopyDpkgInstalledIsLeftToThePackageManager) {
  TempDir system;
  const auto admin = system.path() / "var/lib/dpkg";
  for (const char* folder : {"info", "updates", "triggers"}) {
    std::filesystem::create_directories(admin / folder);
  }
  write_file(admin / "status", "");
  const Ran installed =
      run("/usr/bin/dpkg", {"--root=" + system.path().string(), "--force-not-root",
                            "--force-depends", "-i", deb_->string()});
  ASSERT_TRUE(installed.ok()) << installed.out << installed.err;
  const Ran owner =
      run("/usr/bin/dpkg-query", {"--root=" + system.path().string(), "-S", "/usr/bin/murlowen"});
  EXPECT_EQ(owner.out, "murlowen: /usr/bin/murlowen\n") << owner.err;

  namespace updater = shell::plugins::updater;
  const updater::DpkgDatabase database{system.path(), {}};  // the root's own database
  const auto program = system.path() / "usr/bin/murlowen";
  EXPECT_EQ(updater::owning_package(program, database), "murlowen");
  EXPECT_TRUE(updater::installed_by_package(program, database));
  auto staged = updater::StagedProgram::create(program, database);
  ASSERT_FALSE(staged);
  EXPECT_NE(staged.error().message().find("update it with your system's package manager"),
            std::string::npos);
  EXPECT_FALSE(updater::installed_by_package(usr() / "bin" / "murlowen", {"/", admin}));
}

TEST_F(Package, TheUnpackedProgramStartsWithThePackagesIconsAndItsWindowClassMatchesTheEntry) {
  const auto share = usr() / "share";
  const std::string entry = read_file(share / "applications" / "app.murlowen.desktop.desktop");
  EXPECT_EQ(desktop_key(entry, "Exec"), "murlowen");
  EXPECT_EQ(desktop_key(entry, "Icon"), "app.murlowen.desktop");

  XSession x(true);
  ASSERT_TRUE(x.ready());
  TempDir home;
  DesktopApp app(x.name(), home, {{"XDG_DATA_DIRS", share.string() + ":" + system_data_dirs()}},
                 usr() / "bin" / "murlowen");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  Window main = 0;
  ASSERT_TRUE(wait_for([&] {
    return (main = find_window(x.display(), "Murlowen")) != 0 && viewable(x.display(), main);
  })) << app.debug_log();
  EXPECT_EQ(wm_class(x.display(), main).second, desktop_key(entry, "StartupWMClass"));
  const auto menu = wait_for_tray_menu(bus, app.process().pid());
  ASSERT_TRUE(menu) << app.debug_log();
  EXPECT_EQ(tray_property(bus, menu->bus_name, "IconName"), "murlowen-tray-symbolic");
  // The embedded page ran and reached the back end: it opens its database through the bridge.
  EXPECT_TRUE(wait_for([&] {
    return std::filesystem::exists(home.path() / "data" / "app.murlowen.desktop" / "murlowen.db");
  })) << app.debug_log();
  // The players' audio output is found in the package's own folder.
  EXPECT_NE(app.debug_log().find("[media] playback plug-in folder " +
                                 (usr() / "lib/murlowen/gstreamer-1.0").string()),
            std::string::npos)
      << app.debug_log();
  click(bus, *menu, "Quit");
  const int status = app.process().wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.debug_log();
  g_object_unref(bus);
}

TEST_F(Package, TheSidecarBesideTheProgramRecordsTheMicrophone) {
  ChildOptions o;
  o.pipe_stdin = false;
  ChildProcess mic(usr() / "bin" / "murlowen-mic", o);
  // One second of 48 kHz mono float samples from the default source.
  const std::string bytes = mic.read_bytes(48000 * sizeof(float), 60s);
  EXPECT_EQ(bytes.size(), 48000 * sizeof(float));
  mic.kill_now(SIGTERM);
  mic.wait();
  EXPECT_NE(mic.err().find("[murlowen-mic] engine started"), std::string::npos) << mic.err();
}

}  // namespace
}  // namespace murlowen::testing
