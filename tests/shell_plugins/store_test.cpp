#include "shell/plugins/store.hpp"

#include <gtest/gtest.h>

#include "plugin_caller.hpp"
#include "support/recording_app.hpp"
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
    StorePlugin store(app);
    auto loaded = call(store, "load", {{"path", "settings.json"}});
    ASSERT_TRUE(loaded) << loaded.error().message();
    rid = *loaded;
    EXPECT_EQ(*call(store, "get_store", {{"path", "settings.json"}}), rid);
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}}));
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "n"}, {"value", {{"a", 1}}}}));
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "gone"}, {"value", true}}));
    EXPECT_EQ(*call(store, "delete", {{"rid", rid}, {"key", "gone"}}), true);
    EXPECT_EQ(*call(store, "delete", {{"rid", rid}, {"key", "gone"}}), false);
    EXPECT_EQ(*call(store, "length", {{"rid", rid}}), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "settings.json"));
    ASSERT_TRUE(call(store, "save", {{"rid", rid}}));
  }
  StorePlugin store(app);
  auto loaded = call(store, "load", {{"path", "settings.json"}});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*call(store, "get", {{"rid", *loaded}, {"key", "theme"}}),
            util::OrderedJson::array({"dark", true}));
  EXPECT_EQ(*call(store, "get", {{"rid", *loaded}, {"key", "n"}}),
            util::OrderedJson::array({{{"a", 1}}, true}));
  EXPECT_EQ(*call(store, "get", {{"rid", *loaded}, {"key", "none"}}),
            util::OrderedJson::array({nullptr, false}));
  EXPECT_EQ(*call(store, "keys", {{"rid", *loaded}}), util::OrderedJson::array({"n", "theme"}));
}

TEST(StorePlugin, RefusesPathsOutsideTheDataFolderAndBadFiles) {
  TempDir dir;
  RecordingApp app(dir.path() / "data");
  write_file(dir.path() / "data" / "broken.json", "[1, 2");
  StorePlugin store(app);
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
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.json"));
}

}  // namespace
}  // namespace murlowen::testing
