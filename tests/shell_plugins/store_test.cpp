/*
 * Drives a StorePlugin through its named operations against real files in a temporary data folder.
 * A load answers with a rid, and the later set, get, delete and save calls name the store by that
 * rid. Changes stay in memory until save, so the tests compare what the plug-in answers with what
 * is on disk. The failure cases look for a fragment of the error message and for files that must
 * not have appeared.
 */
#include "shell/plugins/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "plugin_caller.hpp"
#include "support/recording_app.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

using shell::plugins::StorePlugin;
using util::Json;

TEST(StorePlugin, KeepsValuesUntilSavedAndReadsThemBack) {
  TempDir dir;
  RecordingApp app(dir.path() / "data");
  util::OrderedJson rid;
  {
    // The first plug-in lives only in this scope. The one built after it starts without its
    // memory, so the values it reads must come from the saved file.
    StorePlugin store(app);
    auto loaded = call(store, "load", {{"path", "settings.json"}});
    ASSERT_TRUE(loaded) << loaded.error().message();
    rid = *loaded;
    EXPECT_EQ(*call(store, "get_store", {{"path", "settings.json"}}), rid);
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}}));
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "n"}, {"value", {{"a", 1}}}}));
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "gone"}, {"value", true}}));
    EXPECT_EQ(*call(store, "delete", {{"rid", rid}, {"key", "gone"}}), true);
    // Deleting a missing key is not an error: the answer just turns from true to false. Three keys
    // set and one removed leave the length of 2 below.
    EXPECT_EQ(*call(store, "delete", {{"rid", rid}, {"key", "gone"}}), false);
    EXPECT_EQ(*call(store, "length", {{"rid", rid}}), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "settings.json"));
    ASSERT_TRUE(call(store, "save", {{"rid", rid}}));
  }
  StorePlugin store(app);
  auto loaded = call(store, "load", {{"path", "settings.json"}});
  ASSERT_TRUE(loaded);
  // get answers with a pair, the value and whether the key exists, so a stored null can be told
  // from a missing key.
  EXPECT_EQ(*call(store, "get", {{"rid", *loaded}, {"key", "theme"}}),
            util::OrderedJson::array({"dark", true}));
  EXPECT_EQ(*call(store, "get", {{"rid", *loaded}, {"key", "n"}}),
            util::OrderedJson::array({{{"a", 1}}, true}));
  EXPECT_EQ(*call(store, "get", {{"rid", *loaded}, {"key", "none"}}),
            util::OrderedJson::array({nullptr, false}));
  // "theme" was set before "n", so this order is not the order of insertion.
  EXPECT_EQ(*call(store, "keys", {{"rid", *loaded}}), util::OrderedJson::array({"n", "theme"}));
}

// A copy kept in a store must survive the disk filling up: a save that does not fit fails with
// the system's reason and leaves the file as it was.
TEST(StorePlugin, ASaveOnAFullDiskFailsAndKeepsTheSavedFile) {
  SmallDisk disk(1 << 20);
  RecordingApp app(disk.path() / "data");
  StorePlugin store(app);
  const auto rid = call(store, "load", {{"path", "kept.json"}});
  ASSERT_TRUE(rid) << rid.error().message();
  ASSERT_TRUE(call(store, "set", {{"rid", *rid}, {"key", "k"}, {"value", "first"}}));
  ASSERT_TRUE(call(store, "save", {{"rid", *rid}}));
  const auto file = disk.path() / "data" / "kept.json";
  const auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string saved = read();
  // Without this check a missing file would read as empty both times and the comparison at the end
  // would prove nothing.
  ASSERT_NE(saved.find("first"), std::string::npos) << saved;

  disk.leave_room(0);
  ASSERT_TRUE(call(store, "set", {{"rid", *rid}, {"key", "k"}, {"value", std::string(8192, 'x')}}));
  auto future = start_call(store, "save", {{"rid", *rid}});
  // get() would block without limit, so the wait is bounded first.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto answer = future.get();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find(disk.full_text()), std::string::npos)
      << answer.error().message();
  EXPECT_EQ(read(), saved);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
      << "no partial file is left beside it";
}

TEST(StorePlugin, RefusesPathsOutsideTheDataFolderAndBadFiles) {
  TempDir dir;
  RecordingApp app(dir.path() / "data");
  write_file(dir.path() / "data" / "broken.json", "[1, 2");
  StorePlugin store(app);
  // `error` is a fragment looked for anywhere in the message, so the wording around it may change.
  const struct {
    std::string op;
    Json args;
    const char* error;
  } cases[] = {
      {"load", {{"path", "../outside.json"}}, "must be a plain file name"},
      {"load", {{"path", "/etc/passwd"}}, "must be a plain file name"},
      {"load", {{"path", "sub/x.json"}}, "must be a plain file name"},
      {"load", {{"path", ".hidden"}}, "must be a plain file name"},
      {"load", {{"path", "broken.json"}}, "does not hold a JSON object"},
      {"get", {{"rid", 42}, {"key", "x"}}, "no store with rid 42"},
      {"compact", {{"rid", 1}}, "unknown store operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    auto answer = call(store, c.op, c.args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find(c.error), std::string::npos)
        << answer.error().message();
  }
  // "../outside.json" taken from the data folder would land here, one level up.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.json"));
}

}  // namespace
}  // namespace murlowen::testing
