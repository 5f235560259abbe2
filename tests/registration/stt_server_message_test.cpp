// Which speech-to-text messages read as server messages (the key check decides on the first one).
#include <gtest/gtest.h>

#include "registration/stt_server_message.hpp"

namespace murlowen::testing {
namespace {

TEST(SttServerMessage, ReadsOrRefuses) {
  struct Case {
    const char* text;
    bool readable;
    // A missing message and a null one both read as nullopt. The value is not compared for refused
    // texts.
    std::optional<std::string> error_message;
  };
  // Unknown fields may hold anything, even repeated keys, and error_code may have any type. Known
  // fields are strict: a repeated key is refused, "tokens" must be a list whose entries have a
  // string "text", and "is_final" and "finished" may be absent but not null. White space may
  // follow the object, a second value may not.
  const Case cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"tokens":[],"finished":true})", true, std::nullopt},
      {R"({"error_code":503,"error_message":"overloaded"})", true, "overloaded"},
      {R"({"error_message":null,"error_code":"x"})", true, std::nullopt},
      {R"({"tokens":[{"text":"a","is_final":true,"language":null,"confidence":0.5,"x":{}}]})", true,
       std::nullopt},
      {R"({"unknown":{"k":1,"k":2},"error_code":{"d":1,"d":2},"error_message":"m"})", true, "m"},
      {"{\"error_message\":\"trailing space ok\"}  \n", true, "trailing space ok"},
      {R"({"error_message":"a","error_message":"b"})", false, std::nullopt},
      {R"({"tokens":[{"text":"a","text":"b"}]})", false, std::nullopt},
      {R"({"tokens":null})", false, std::nullopt},
      {R"({"tokens":[{"is_final":true}]})", false, std::nullopt},
      {R"({"tokens":[{"text":null}]})", false, std::nullopt},
      {R"({"tokens":[{"text":"a","is_final":null}]})", false, std::nullopt},
      {R"({"finished":null})", false, std::nullopt},
      {R"({"error_message":5})", false, std::nullopt},
      {R"([{"error_message":"in a list"}])", false, std::nullopt},
      {R"({"error_message":"x"} {})", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto message = registration::read_stt_server_message(c.text);
    // This has to be an ASSERT or the loop would go on after a wrong verdict; the message is read
    // only when there is one.
    ASSERT_EQ(message.ok(), c.readable);
    if (message.ok()) {
      EXPECT_EQ(message->error_message, c.error_message);
    }
  }
}

}  // namespace
}  // namespace murlowen::testing
