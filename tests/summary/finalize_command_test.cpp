// finalize_session through the headless driver: argument reading, the direct route against the
// fake language model, the hosted route against the fake relay, the note as the page receives it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_llm_server.hpp"
#include "fakes/fake_relay_finalize.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;
using Json = util::OrderedJson;  // the answer's key order matters

// The repeated id and the null quote have to come back unchanged.
const char* const kNote =
    R"({"tldr":"금요일 배포를 확정했다.","outline":[{"topic_title":"배포 일정","bullets":["금요일","QA"],"ref_utterance_ids":[1,1]}],"onepager":"정리했음.","quote":null})";

const char* const kTranscript =
    R"([{"id":1,"time":"10:00:01","speaker":"user","enText":"We ship Friday.","koText":null}])";

// Starts the real driver process with both fakes running and talks to it over stdin and stdout.
class FinalizeThroughDriver : public ::testing::Test {
 protected:
  // HOME points into a temporary directory to keep the driver away from the user's own files. The
  // relay address gets an extra "/" that must not show up doubled in the request path.
  FinalizeThroughDriver()
      : driver_(bin_dir() / "murlowen-driver",
                ChildOptions{.args = {"--llm-url", llm_.chat_url()},
                             .env = {{"HOME", home_.path().string()},
                                     {"UPSTAGE_API_KEY", "e2e-key"},
                                     {"MURLOWEN_RELAY_TOKEN", "e2e-token"},
                                     {"MURLOWEN_RELAY_URL", relay_.base_url() + "/"}}}) {}

  // Sends one request per line and reads one line back. `args` is pasted in as raw JSON, so it
  // must already be valid. No line within 60 s gives a null value, on which the checks for "ok"
  // fail.
  Json call(int id, const std::string& args) {
    driver_.write_stdin(R"({"id":)" + std::to_string(id) + R"(,"cmd":"finalize_session","args":)" +
                        args + "}\n");
    const auto line = driver_.read_line(60s);
    if (!line) return Json();
    return Json::parse(*line);
  }

  // The driver is declared last because its arguments need the home directory and both fake
  // addresses; it is also destroyed first, while the fakes still exist.
  TempDir home_;
  FakeLlmServer llm_;
  FakeRelayFinalize relay_;
  ChildProcess driver_;
};

TEST_F(FinalizeThroughDriver, AnswersTheNoteOnBothRoutesAndRefusesUnreadableTranscripts) {
  // Only the direct answer is wrapped in a code fence, which that route has to remove.
  llm_.reply_with_content("```json\n" + std::string(kNote) + "\n```");
  relay_.reply_with_note(kNote);

  // The padded, upper-case mode still selects the direct route.
  const Json direct =
      call(1, std::string(R"({"transcript":)") + kTranscript + R"(,"providerMode":" BYOK "})");
  ASSERT_TRUE(direct.contains("ok")) << direct.dump();
  EXPECT_EQ(util::dump_compact(direct["ok"]), util::dump_compact(Json::parse(kNote)));
  ASSERT_EQ(llm_.requests().size(), 1u);
  EXPECT_TRUE(relay_.requests().empty());

  // Leaving the mode out selects the relay.
  const Json hosted = call(2, std::string(R"({"transcript":)") + kTranscript + "}");
  ASSERT_TRUE(hosted.contains("ok")) << hosted.dump();
  EXPECT_EQ(util::dump_compact(hosted["ok"]), util::dump_compact(Json::parse(kNote)));
  ASSERT_EQ(relay_.requests().size(), 1u);
  EXPECT_EQ(relay_.requests()[0].path, "/v1/summary/finalize");

  // 12.0 is a whole number but written as a float, so it is refused as an id.
  const Json unreadable = call(
      3,
      R"({"transcript":[{"id":12.0,"time":"t","speaker":"user","enText":"x"}],"providerMode":"byok"})");
  EXPECT_EQ(unreadable.value("err", ""),
            "invalid args `transcript` for command `finalize_session`: invalid type: floating "
            "point `12.0`, expected i64 at `[0].id`");

  const Json empty = call(4, R"({"transcript":[],"providerMode":null})");
  ASSERT_TRUE(empty.contains("ok")) << empty.dump();
  EXPECT_EQ(util::dump_compact(empty["ok"]),
            R"({"tldr":"","outline":[],"onepager":"","quote":null})");
  // The counts still stand at one from calls 1 and 2: neither the unreadable nor the empty
  // transcript caused a request.
  EXPECT_EQ(llm_.requests().size(), 1u);
  EXPECT_EQ(relay_.requests().size(), 1u);

  // End of input is the driver's signal to leave, and it must do so with status 0.
  driver_.close_stdin();
  EXPECT_EQ(driver_.wait(), 0) << driver_.err();
}

}  // namespace
}  // namespace murlowen::testing
