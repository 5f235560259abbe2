/*
 * Runs UpdaterPlugin against a local fake server, a throwaway installed program and packages
 * signed with minisign. The usual path is to serve a manifest, call check, take the rid from its
 * offer and pass that rid to download_and_install on the same plug-in. The fixture holds the
 * server, the installed file, the package and its signature, and the tests vary one of these at a
 * time. Refusals are judged by the message, by the program folder staying as it was and, where it
 * matters, by the package never being requested.
 */
#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>

#include "config.hpp"
#include "fakes/fake_update_server.hpp"
#include "minisign_cli.hpp"
#include "plugin_caller.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

using shell::plugins::UpdaterOptions;
using shell::plugins::UpdaterPlugin;
using util::Json;

// Passed as `onEvent`; each progress message must come back under this same string.
constexpr const char* kChannel = "__CHANNEL__:7";
const std::string kOldProgram = "#!/bin/sh\necho old murlowen\n";

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Only the low
// eight bits of each number are used.
std::string random_bytes(std::size_t n) {
  std::mt19937 rng(1234);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

// Each test gets a fresh fixture, so a program replaced by one test is not seen by the next.
// Within a test, loops over cases share it and must reset what they change.
class UpdaterTest : public ::testing::Test {
 protected:
  // The package is 307,217 bytes, large enough to arrive in several chunks. It is signed in a
  // folder of its own, because the tests count the files beside the installed program. Mode 0750
  // is what an install must carry over to the new file.
  void SetUp() override {
    installed_ = dir_.path() / "bin" / "murlowen";
    write_file(installed_, kOldProgram);
    ::chmod(installed_.c_str(), 0750);
    package_ = random_bytes(300 * 1024 + 17);
    write_file(dir_.path() / "signing" / "murlowen", package_);
    signature_ = sign_file(dir_.path() / "signing" / "murlowen", fixture_secret_key());
  }

  // Returned by value, so a test can change one option before it builds its plug-in. The manifest
  // address points at the fixture's own server.
  UpdaterOptions options() const {
    UpdaterOptions o;
    o.manifest_url = server_.url("/latest.json");
    o.public_key = fixture_public_key();
    o.current_version = "0.2.7";  // the cases below are written around it
    o.installed_program = installed_;
    o.package_database = {"/", dir_.path() / "dpkg"};  // names nothing until a test makes one
    o.check_timeout = std::chrono::seconds(20);
    return o;
  }

  // Builds a manifest that is valid for linux-x86_64 when `minisig` is the raw minisign text,
  // which is base64-encoded here. The darwin entry holds an unusable signature and address, so a
  // successful check also shows that another platform's entry does no harm.
  Json manifest(const std::string& version, const std::string& minisig) const {
    return {{"version", version},
            {"notes", "### Murlowen " + version},
            {"pub_date", "2026-12-01T09:00:00Z"},
            {"min_version", "0.2.5"},
            {"platforms",
             {{"linux-x86_64",
               {{
                    "url",
                    server_.url("/murlowen"),
                },
                {"signature", base64(minisig)}}},
              {"darwin-aarch64", {{"url", "https://example.invalid/x"}, {"signature", "x"}}}}}};
  }

  // Replaces the earlier answer at this address, which lets one plug-in be checked against a
  // series of manifests.
  void serve_manifest(const Json& m) { server_.set("/latest.json", {200, m.dump()}); }

  // Only the old program is left in the folder, untouched.
  void expect_untouched() {
    // The content alone would not reveal a leftover download, so the folder's entries are counted
    // too.
    EXPECT_EQ(read_file(installed_), kOldProgram);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(installed_.parent_path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1) << "a staged file was left behind";
  }

  TempDir dir_;
  FakeUpdateServer server_;
  std::filesystem::path installed_;
  std::string package_;
  // The raw minisign text for `package_`, not yet base64-encoded.
  std::string signature_;
};

TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerVersion) {
  // With 0.2.7 installed, 0.2.8-rc.1 is newer and is offered, while 0.2.7-beta.1 comes before
  // 0.2.7 and is not. The leading v of v1.0.0 is dropped from the offered version.
  const struct {
    const char* version;
    const char* offered;  // null: no update
  } cases[] = {
      {"0.2.8", "0.2.8"},           {"0.3.0", "0.3.0"},  {"v1.0.0", "1.0.0"},
      {"0.2.8-rc.1", "0.2.8-rc.1"}, {"0.2.7", nullptr},  {"0.2.6", nullptr},
      {"0.2.7-beta.1", nullptr},    {"0.1.99", nullptr},
  };
  UpdaterPlugin plugin(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    serve_manifest(manifest(c.version, signature_));
    auto answer = call(plugin, "check");
    ASSERT_TRUE(answer) << answer.error().message();
    // No update is a successful call that answers null, not an error.
    if (c.offered == nullptr) {
      EXPECT_TRUE(answer->is_null());
      continue;
    }
    EXPECT_EQ((*answer)["version"], c.offered);
    EXPECT_EQ((*answer)["currentVersion"], "0.2.7");
    EXPECT_EQ((*answer)["date"], "2026-12-01T09:00:00Z");
    // The notes pass through unchanged, so for v1.0.0 they still show the v that the version field
    // has lost.
    EXPECT_EQ((*answer)["body"], std::string("### Murlowen ") + c.version);
    // rawJson gives the page the manifest fields that have no field of their own in the answer.
    EXPECT_EQ((*answer)["rawJson"]["min_version"], "0.2.5");
    EXPECT_TRUE((*answer)["rid"].is_number_integer());
  }
}

TEST_F(UpdaterTest, RefusesAnUnusableManifest) {
  // Starts from a manifest that would be offered (0.3.0 is above 0.2.7) and applies one change, so
  // the error can only come from that change.
  const auto with = [&](const std::function<void(Json&)>& change) {
    Json m = manifest("0.3.0", signature_);
    change(m);
    return m.dump();
  };
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"not JSON", 200, "<html>", "not valid JSON"},
      {"empty", 200, "", "not valid JSON"},
      {"an array", 200, "[]", "not a JSON object"},
      {"no version", 200, with([](Json& m) { m.erase("version"); }), "has no version"},
      {"bad version", 200, with([](Json& m) { m["version"] = "0.3"; }),
       "version \"0.3\" is not a valid version"},
      {"numeric notes", 200, with([](Json& m) { m["notes"] = 5; }), "`notes` is not text"},
      {"no platforms", 200, with([](Json& m) { m.erase("platforms"); }), "no `platforms`"},
      {"not for this platform", 200, with([](Json& m) { m["platforms"].erase("linux-x86_64"); }),
       "offers no package for linux-x86_64"},
      {"no signature", 200,
       with([](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); }),
       "has no signature"},
      {"empty signature", 200,
       with([](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; }), "has no signature"},
      {"file package address", 200,
       with([](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "file:///bin/sh"; }),
       "not an http(s) address"},
      {"server error", 500, "oops",
       "cannot fetch the update manifest: the server answered with "
       "HTTP status 500"},
  };
  UpdaterPlugin plugin(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set("/latest.json", {c.status, c.body});
    auto answer = call(plugin, "check");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find(c.error), std::string::npos)
        << answer.error().message();
  }
  // The count covers all the cases above: a refused manifest never leads to a package request.
  EXPECT_EQ(server_.requests("/murlowen"), 0);
}

TEST_F(UpdaterTest, UnreachableManifestFailsTheCheck) {
  auto o = options();
  {
    // The server takes a port and gives it up at the end of the scope, leaving an address with no
    // listener behind it.
    FakeUpdateServer gone;
    o.manifest_url = gone.url("/latest.json");
  }  // nothing listens on that port any more
  UpdaterPlugin plugin(o);
  auto answer = call(plugin, "check");
  ASSERT_FALSE(answer);
  // rfind from position 0 can match only at the start, so this tests the prefix. The reason that
  // follows it is left open.
  EXPECT_EQ(answer.error().message().rfind("cannot fetch the update manifest: ", 0), 0u)
      << answer.error().message();
}

TEST_F(UpdaterTest, ASilentServerTimesTheCheckOut) {
  FakeUpdateServer::Answer silent;
  silent.stall = true;
  server_.set("/latest.json", silent);
  UpdaterPlugin plugin(options());
  // The page's own time-out wins over the built-in one (20 s here).
  auto answer = call(plugin, "check", {{"timeout", 300}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find("timed out"), std::string::npos)
      << answer.error().message();
  EXPECT_FALSE(call(plugin, "check", {{"timeout", "soon"}}));
}

TEST_F(UpdaterTest, InstallReplacesTheProgramAtomicallyAfterReportingProgress) {
  // The two rows cover both signature forms and both ways of sending the package, with and without
  // a length.
  const struct {
    const char* name;
    bool send_length;
    bool legacy_signature;
  } cases[] = {
      {"with length, prehashed signature", true, false},
      {"without length, legacy signature", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the new package here, so the old program and its mode are put back
    // first.
    write_file(installed_, kOldProgram);
    ::chmod(installed_.c_str(), 0750);
    // A running program keeps its old file open; the rename must not change what it reads.
    const int old_fd = ::open(installed_.c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    const std::string minisig = c.legacy_signature ? sign_file(dir_.path() / "signing" / "murlowen",
                                                               fixture_secret_key(), true)
                                                   : signature_;
    serve_manifest(manifest("0.2.8", minisig));
    // The third value says whether the server sends a content length.
    server_.set("/murlowen", {200, package_, c.send_length});

    UpdaterPlugin plugin(options());
    auto offer = call(plugin, "check");
    ASSERT_TRUE(offer) << offer.error().message();
    // A null answer would have no rid to install from.
    ASSERT_FALSE(offer->is_null());
    auto log = std::make_shared<ChannelLog>();
    auto done = call(plugin, "download_and_install",
                     {{"rid", (*offer)["rid"]}, {"onEvent", kChannel}}, log);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(done->is_null());

    EXPECT_EQ(read_file(installed_), package_);
    struct stat st {};
    ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so none of them may
    // appear on the new file.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    std::string old(kOldProgram.size(), '\0');
    // The descriptor still refers to the file that was opened before the install. Had the install
    // written into that file instead of renaming a new one over it, the package's bytes would show
    // up here.
    EXPECT_EQ(::pread(old_fd, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
    EXPECT_EQ(old, kOldProgram);
    ::close(old_fd);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(installed_.parent_path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1);

    // Started, then Progress chunks adding up to the package, then Finished.
    const auto messages = log->snapshot();
    // Started, at least one Progress and Finished make three; the stricter bound at the end asks
    // for more than one Progress.
    ASSERT_GE(messages.size(), 3u);
    for (const auto& [channel, message] : messages) EXPECT_EQ(channel, kChannel);
    EXPECT_EQ(messages.front().second["event"], "Started");
    const auto& length = messages.front().second["data"]["contentLength"];
    if (c.send_length) {
      EXPECT_EQ(length, package_.size());
    } else {
      // An unknown length is reported as null rather than as 0 or a guess.
      EXPECT_TRUE(length.is_null());
    }
    EXPECT_EQ(messages.back().second, util::OrderedJson({{"event", "Finished"}}));
    std::uint64_t total = 0;
    // Skips the first and last messages: with five messages, i runs from 1 to 3. Writing i + 1 <
    // size avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
      ASSERT_EQ(messages[i].second["event"], "Progress");
      total += messages[i].second["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, package_.size());
    EXPECT_GT(messages.size(), 3u) << "a 300 KiB package arrives in more than one chunk";
  }
}

TEST_F(UpdaterTest, RefusedInstallsReplaceNothing) {
  // The second key pair is made without a password (-W), so signing with it does not prompt. It
  // signs the same bytes as the fixture's key, which leaves the key as the reason for the refusal.
  TempDir keys;
  run_minisign({"-G", "-W", "-p", (keys.path() / "other.pub").string(), "-s",
                (keys.path() / "other.key").string()});
  write_file(keys.path() / "murlowen", package_);
  const std::string by_other_key = sign_file(keys.path() / "murlowen", keys.path() / "other.key");
  std::string tampered = package_;
  // Flips one bit and keeps the length, so only a check of the content can notice it.
  tampered[1000] = static_cast<char>(tampered[1000] ^ 0x40);
  // Changes only the trusted comment. The package signature still fits, but minisign also signs
  // the trusted comment, in the last line of the file.
  const std::string other_comment = with_line(signature_, 2, "trusted comment: version 9.9.9");

  const struct {
    const char* name;
    std::string minisig;  // raw .minisig text, or already-encoded text when `encoded`
    bool encoded;
    // In order: status, body, whether the length is sent, and whether the body is cut short.
    FakeUpdateServer::Answer package;
    std::string error;
  } cases[] = {
      {"tampered package", signature_, false, {200, tampered}, "does not match the content"},
      {"tampered trusted comment", other_comment, false, {200, package_}, "trusted comment"},
      {"another key", by_other_key, false, {200, package_}, "not with the trusted key"},
      {"unreadable signature",
       "bm90IGEgc2lnbmF0dXJl",
       true,
       {200, package_},
       "the update's signature is refused"},
      {"package missing",
       signature_,
       false,
       {404, "gone"},
       "the update download failed: the server answered with HTTP status 404"},
      {"download cut short",
       signature_,
       false,
       {200, package_, true, true},
       "the update download failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json m = manifest("0.2.8", signature_);
    // An already-encoded text goes in as it stands; the others are encoded the way manifest() does
    // it.
    m["platforms"]["linux-x86_64"]["signature"] = c.encoded ? c.minisig : base64(c.minisig);
    serve_manifest(m);
    server_.set("/murlowen", c.package);
    UpdaterPlugin plugin(options());
    auto offer = call(plugin, "check");
    // check succeeds even with a signature that will be refused, because the signature is only
    // judged during the install.
    ASSERT_TRUE(offer) << offer.error().message();
    auto done =
        call(plugin, "download_and_install", {{"rid", (*offer)["rid"]}, {"onEvent", kChannel}});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message().find(c.error), std::string::npos) << done.error().message();
    expect_untouched();
  }

  // An offer the plug-in never made.
  UpdaterPlugin plugin(options());
  // This plug-in has made no check, so it holds no offers for any rid to name.
  auto unknown = call(plugin, "download_and_install", {{"rid", 99}, {"onEvent", kChannel}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("no update with rid 99"), std::string::npos);
  expect_untouched();
}

// A copy in a folder of the user's updates itself; so does one whose path is unknown, for which the
// install then says why it cannot.
TEST_F(UpdaterTest, ACopyInAWritableFolderIsNotThePackageManagers) {
  // The default package database names nothing and the folder is writable, so neither reason to
  // call this a package's copy applies. Clearing the path covers the unknown case.
  for (const bool known : {true, false}) {
    auto o = options();
    if (!known) o.installed_program.clear();
    UpdaterPlugin plugin(o);
    auto package = call(plugin, "installed_by_package");
    ASSERT_TRUE(package) << package.error().message();
    EXPECT_EQ(*package, false) << known;
  }
}

// A dpkg database of one installed package whose file list is `list` (none when empty), beside
// another package's.
void make_dpkg_database(const std::filesystem::path& admin, const std::string& list) {
  std::string status;
  for (const char* package : {"libother0", "murlowen"}) {
    // An empty `list` leaves murlowen out of the status file as well as out of info/, so the
    // package is not installed at all as far as this database goes. libother0 is always present,
    // so the database itself is never empty.
    if (std::string(package) == "murlowen" && list.empty()) continue;
    status += std::string("Package: ") + package +
              "\nStatus: install ok installed\nMaintainer: M <m@example.org>\n"
              "Architecture: amd64\nVersion: 0.2.7\nDescription: d\n\n";
  }
  write_file(admin / "status", status);
  write_file(admin / "info" / "libother0.list", "/.\n/usr\n/usr/lib\n");
  if (!list.empty()) write_file(admin / "info" / "murlowen.list", list);
}

// dpkg says whose the program is, whatever the folder's rights (these tests run as root, who may
// write anywhere): a copy dpkg installed is the package manager's, and the install refuses it
// before downloading anything.
TEST_F(UpdaterTest, ACopyDpkgsListsNameIsThePackageManagersEvenInAWritableFolder) {
  const auto bin = installed_.parent_path();
  write_file(dir_.path() / "other" / "bin" / "murlowen", kOldProgram);
  // alias/murlowen and bin/murlowen are the same file under two paths, so comparing path texts
  // would miss the match.
  std::filesystem::create_directory_symlink(bin, dir_.path() / "alias");
  // dpkg lists name a package's folders as well as its files. These lines alone must not count as
  // owning the program.
  const std::string folders = "/.\n" + dir_.path().string() + "\n" + bin.string() + "\n";
  const struct {
    const char* name;
    std::string list;  // the lines of info/murlowen.list; empty for no list at all
    // Listed paths are taken relative to this folder: with the temporary folder as root,
    // /bin/murlowen means the installed program.
    std::filesystem::path root;
    bool package;
  } cases[] = {
      {"listed by its path", folders + installed_.string() + "\n", "/", true},
      {"listed through a folder alias", "/.\n" + (dir_.path() / "alias/murlowen").string() + "\n",
       "/", true},
      {"listed under dpkg's root", "/.\n/bin\n/bin/murlowen\n", dir_.path(), true},
      {"another file of its name listed",
       folders + (dir_.path() / "other/bin/murlowen").string() + "\n", "/", false},
      {"only its folders listed", folders, "/", false},
      {"no list", "", "/", false},
  };
  serve_manifest(manifest("0.2.8", signature_));
  server_.set("/murlowen", {200, package_});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps an earlier murlowen.list from deciding a later one.
    TempDir admin;
    make_dpkg_database(admin.path(), c.list);
    auto o = options();
    o.package_database = {c.root, admin.path()};
    UpdaterPlugin plugin(o);
    auto package = call(plugin, "installed_by_package");
    ASSERT_TRUE(package) << package.error().message();
    EXPECT_EQ(*package, c.package);
    // The other cases stop here, since an install would be allowed and would replace the program
    // the next cases need.
    if (!c.package) continue;
    auto offer = call(plugin, "check");
    ASSERT_TRUE(offer && offer->is_object());
    auto done =
        call(plugin, "download_and_install", {{"rid", (*offer)["rid"]}, {"onEvent", kChannel}});
    ASSERT_FALSE(done);
    // The whole message is compared. It gives the canonical path, so the alias case names the real
    // file too.
    EXPECT_EQ(done.error().message(),
              "this copy of Murlowen cannot update itself because " +
                  std::filesystem::canonical(installed_).string() +
                  " belongs to the package murlowen; update it with your system's package "
                  "manager");
    EXPECT_EQ(server_.requests("/murlowen"), 0);
    expect_untouched();
  }
}

// A copy the package manager installed sits in a folder the user cannot write: the install says
// to update through the package manager before it downloads anything. The folder is made
// read-only for a child process with a private read-only mount, which holds even for root.
TEST_F(UpdaterTest, AProgramFolderThatCannotBeWrittenSendsTheUserToThePackageManager) {
  serve_manifest(manifest("0.2.8", signature_));
  server_.set("/murlowen", {200, package_, true});
  const std::string folder = installed_.parent_path().string();
  // The order matters. A new mount namespace comes first, and making its mounts private stops the
  // changes from spreading to the rest of the system. The folder is then bound onto itself to
  // become a mount point, and only the remount makes it read-only, because a first bind ignores
  // that flag. The first failing step ends the chain.
  const auto make_read_only = [&] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
  };
  // A machine that grants no private mounts (an unprivileged container) cannot show this.
  const pid_t probe = ::fork();
  // The probe runs in a child, so the test process keeps its own mounts. _Exit skips destructors,
  // which would otherwise delete the temporary folder the parent still uses.
  if (probe == 0) std::_Exit(make_read_only() ? 0 : 3);
  int probed = 0;
  ASSERT_EQ(::waitpid(probe, &probed, 0), probe);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
    GTEST_SKIP() << "this machine grants no private read-only mount";
  }
  const auto install_read_only = [&]() {
    // Must come before the plug-in is built: a new mount namespace applies to the calling thread
    // and to threads started after it.
    if (!make_read_only()) std::_Exit(3);
    UpdaterPlugin plugin(options());
    // The page learns it before offering anything: its texts send the user to the package manager.
    auto package = call(plugin, "installed_by_package");
    // Each failure has its own exit code, so the test's output tells which step went wrong: 3 the
    // mount, 6 the package question, 4 the offer, 5 an install that went through. The database
    // names nothing here, so the answer true comes from the read-only folder.
    if (!package || *package != true) std::_Exit(6);
    auto offer = call(plugin, "check");
    if (!offer || offer->is_null()) std::_Exit(4);
    auto done =
        call(plugin, "download_and_install", {{"rid", (*offer)["rid"]}, {"onEvent", kChannel}});
    if (done) std::_Exit(5);
    // EXPECT_EXIT matches its pattern against the child's standard error, so the message has to be
    // printed there.
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(install_read_only(), ::testing::ExitedWithCode(0),
              "this copy of Murlowen cannot update itself because " + folder +
                  " is not writable; update it with your system's package manager");
  EXPECT_EQ(server_.requests("/murlowen"), 0);
  expect_untouched();
}

}  // namespace
}  // namespace murlowen::testing
