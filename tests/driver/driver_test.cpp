/*
 * Runs the driver binary as a child process and checks its JSON-line protocol from outside. Each
 * test writes all its requests, then has read_all_lines close the input, gather the answers and
 * check the exit status. The child's home is a temporary directory, so its debug log can be read
 * back without touching the user's files.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <set>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

namespace murlowen {
namespace {

using util::Json;

// The data directory lies under the temporary home, and the state directory is given no value, so
// a setting from the surrounding environment does not decide where the log goes.
testing::ChildOptions driver_options(const std::filesystem::path& home) {
  testing::ChildOptions options;
  options.env["HOME"] = home.string();
  options.env["XDG_DATA_HOME"] = (home / "data").string();
  options.env["XDG_STATE_HOME"] = std::nullopt;
  return options;
}

std::vector<Json> read_all_lines(testing::ChildProcess& driver) {
  // The driver ends when its input closes, after joining its pending work. Closing first is what
  // lets the loop below reach the end of the output; nothing can be written to the driver
  // afterwards.
  driver.close_stdin();
  std::vector<Json> lines;
  // The limit of 60 seconds holds for each line, not for the whole output.
  while (auto line = driver.read_line(std::chrono::seconds(60))) {
    auto parsed = util::parse_json(*line);
    EXPECT_TRUE(parsed.ok()) << *line;
    // A broken line fails the test but is left out of the result, so the remaining lines are still
    // read.
    if (parsed.ok()) lines.push_back(*parsed);
  }
  const int status = driver.wait();
  // The exit code means something only after a normal exit, so a death by signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << driver.err();
  return lines;
}

TEST(Driver, AnswersLogFrontendIntoTheDebugLog) {
  testing::TempDir home;
  testing::ChildProcess driver(testing::bin_dir() / "murlowen-driver", driver_options(home.path()));
  // Inside the raw string \n is two characters, the JSON escape; the separate "\n" ends the
  // request. A real line break in the message would split it into two requests. The log must show
  // the decoded break.
  driver.write_stdin(R"({"id":1,"cmd":"log_frontend","args":{"msg":"hello\nworld"}})"
                     "\n");
  const auto lines = read_all_lines(driver);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(util::dump_compact(lines[0]), R"({"id":1,"ok":null})");
  const auto log = testing::read_file(testing::debug_log_in(home.path()));
  EXPECT_NE(log.find("[frontend] hello\nworld\n"), std::string::npos) << log;
}

TEST(Driver, BadRequestsGetClearErrorsAndServingGoesOn) {
  testing::TempDir home;
  testing::ChildProcess driver(testing::bin_dir() / "murlowen-driver", driver_options(home.path()));
  driver.write_stdin(
      "this is not json\n"
      R"({"cmd":"log_frontend","args":{"msg":"x"}})"
      "\n"
      R"({"id":"a","cmd":"no_such_command"})"
      "\n"
      R"({"id":"b","cmd":"Log_Frontend","args":{"msg":"x"}})"
      "\n"
      R"({"id":"c","cmd":42})"
      "\n"
      R"({"id":"d","cmd":"log_frontend","args":{}})"
      "\n"
      R"([1,2])"
      "\n"
      R"({"id":"e","cmd":"log_frontend","args":{"msg":"still serving"}})"
      "\n");
  const auto lines = read_all_lines(driver);
  ASSERT_EQ(lines.size(), 8u);
  // Entry i belongs to request line i. The id is null where the driver could not take one from the
  // request, and the text need only occur somewhere in the error.
  const std::vector<std::pair<Json, std::string>> expected_errors = {
      {nullptr, "invalid request"},
      {nullptr, "missing \"id\""},
      {"a", "unknown command: no_such_command"},
      {"b", "unknown command: Log_Frontend"},
      {"c", "\"cmd\" must be a string"},
      {"d", "msg"},
      {nullptr, "expected a JSON object"}};
  for (std::size_t i = 0; i < expected_errors.size(); ++i) {
    EXPECT_EQ(lines[i]["id"], expected_errors[i].first) << i;
    ASSERT_TRUE(lines[i].contains("err")) << lines[i].dump();
    EXPECT_NE(lines[i]["err"].get<std::string>().find(expected_errors[i].second), std::string::npos)
        << lines[i].dump();
  }
  EXPECT_EQ(util::dump_compact(lines[7]), R"({"id":"e","ok":null})");
}

TEST(Driver, BurstOfAsyncRequestsAnswersEachExactlyOnce) {
  testing::TempDir home;
  testing::ChildProcess driver(testing::bin_dir() / "murlowen-driver", driver_options(home.path()));
  // Async commands refused by their arguments answer from the run time's threads; mixing in
  // main-thread requests checks that answers never interleave or get lost.
  std::string burst;
  // Ids divisible by 10 are the valid requests, so 100 answers carry "ok" and 900 carry "err".
  for (int i = 0; i < 1000; ++i) {
    burst += R"({"id":)" + std::to_string(i) +
             (i % 10 == 0 ? R"(,"cmd":"log_frontend","args":{"msg":"m"}})"
                          : R"(,"cmd":"record_usage","args":{"durationSec":-1}})") +
             "\n";
  }
  driver.write_stdin(burst);
  const auto lines = read_all_lines(driver);
  ASSERT_EQ(lines.size(), 1000u);
  std::map<int, int> answers;
  for (const auto& line : lines) {
    // Answers may come in any order, so the expected kind is worked out from the id and not from
    // the position.
    const int id = line["id"].get<int>();
    ++answers[id];
    if (id % 10 == 0) {
      EXPECT_TRUE(line.contains("ok")) << line.dump();
    } else {
      ASSERT_TRUE(line.contains("err")) << line.dump();
      EXPECT_NE(line["err"].get<std::string>().find("durationSec"), std::string::npos);
    }
  }
  // A thousand lines with a thousand different ids leave no room for a lost or doubled answer; the
  // loop names the id if one is repeated.
  EXPECT_EQ(answers.size(), 1000u);
  for (const auto& [id, n] : answers) EXPECT_EQ(n, 1) << id;
}

}  // namespace
}  // namespace murlowen
