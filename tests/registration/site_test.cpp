// The machine identifier, early-access registration and the usage and review reports, against a
// loopback site.
#include <gtest/gtest.h>

#include "fakes/fake_site_server.hpp"
#include "fixture.hpp"
#include "registration/machine_id.hpp"
#include "registration/registration.hpp"
#include "registration/reports.hpp"
#include "registration/secrets.hpp"
#include "support/temp_dir.hpp"
#include "version.hpp"

namespace murlowen::testing {
namespace {

using registration::AccountContext;

// The opening of every report's body: the program's own version.
std::string version_field() {
  // The object is left open after the version's closing quote, so callers must append the
  // remaining fields, starting with a comma, and then the closing brace.
  return std::string(R"({"appVersion":")") + config::kAppVersion + '"';
}

// `pattern`: 'h' a lowercase hex digit, anything else itself.
bool matches(const std::string& text, const std::string& pattern) {
  // Equal length keeps the index valid for both strings and makes the pattern cover the whole
  // text, not just its start.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Uppercase hex digits fail an 'h' position, and a pattern has no way to ask for a literal
    // 'h'.
    if (pattern[i] == 'h' ? !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : c != pattern[i]) {
      return false;
    }
  }
  return true;
}

// A context whose site is `site`.
AccountContext site_context(const CredentialsFixture& fx, const std::string& site_url) {
  fx.env->set("MURLOWEN_SITE_URL", site_url);
  return fx.context();
}

TEST(MachineId, CreatedOnceAndHashedStably) {
  CredentialsFixture fx;
  // The store starts without an identifier, so this call has to make one, save it and hash it.
  const auto first = registration::machine_id_hash(fx.creds());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(matches(*first, std::string(64, 'h')));
  const auto id = fx.store->get("MURLOWEN_MACHINE_ID");
  ASSERT_TRUE(id.has_value());
  // The fixed 4 at index 14 is the version digit of a random UUID.
  EXPECT_TRUE(matches(*id, "hhhhhhhh-hhhh-4hhh-hhhh-hhhhhhhhhhhh")) << *id;
  // Index 19 opens the fourth group and carries the UUID variant, whose top bits are 10, which
  // leaves only 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id->at(19)), std::string::npos) << *id;
  // The digest covers the identifier's text, hyphens included, not its 16 raw bytes.
  EXPECT_EQ(*first, registration::sha256_hex(*id));
  EXPECT_EQ(*registration::machine_id_hash(fx.creds()), *first);
  // A later call must reuse the stored identifier; a fresh one would make the same installation
  // look like a new one.
  EXPECT_EQ(fx.store->get("MURLOWEN_MACHINE_ID"), id);
}

TEST(MachineId, DigestOfKnownTextAndStoreFailures) {
  EXPECT_EQ(registration::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(registration::new_uuid_v4(), registration::new_uuid_v4());

  CredentialsFixture fx;
  // With nothing stored, a new identifier is made but cannot be saved. The call must fail rather
  // than return a hash that the next run could not reproduce.
  fx.store->fail_store = true;
  auto hash = registration::machine_id_hash(fx.creds());
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error().message(), "secret save failed for MURLOWEN_MACHINE_ID");
  fx.store->fail_store = false;
  // A failed lookup must not be taken for a missing identifier, which would lead to a new one
  // being made. Saving works again here, so the error can only come from the lookup.
  fx.store->fail_lookup = true;
  hash = registration::machine_id_hash(fx.creds());
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error().message(), "secret load failed for MURLOWEN_MACHINE_ID");
}

TEST(Registration, StoresTheTokenWhateverTheStatus) {
  struct Case {
    const char* label;
    CannedResponse answer;
    std::optional<std::string> stored;  // relay token afterwards (an earlier one is "earlier")
  };
  // The token decides, not the status: a 500 answer with a token replaces the stored one, while a
  // 200 answer whose token is missing, null, empty or not a string leaves "earlier" in place.
  const Case cases[] = {
      {"200 with token", {200, R"({"relayToken":"tok-200","x":[1]})"}, "tok-200"},
      {"500 with token", {500, R"({"relayToken":"tok-500"})"}, "tok-500"},
      {"200 without token", {200, R"({"ok":true})"}, "earlier"},
      {"token is a number", {200, R"({"relayToken":42})"}, "earlier"},
      {"token is null", {200, R"({"relayToken":null})"}, "earlier"},
      {"token is empty", {200, R"({"relayToken":""})"}, "earlier"},
      {"body is not JSON", {200, "<html>busy</html>", "text/html"}, "earlier"},
      {"body is a JSON list", {200, R"(["relayToken"])"}, "earlier"},
      {"404", {404, "not found", "text/plain"}, "earlier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CredentialsFixture fx;
    FakeSiteServer site;
    site.set_early_access(c.answer);
    fx.store->put("MURLOWEN_RELAY_TOKEN", "earlier");
    ::testing::internal::CaptureStdout();
    const auto done = registration::register_(site_context(fx, site.base_url()));
    // The capture ends before the first ASSERT, because a failing ASSERT leaves the test at once
    // and the capture would still be running.
    const std::string out = ::testing::internal::GetCapturedStdout();
    // An answer without a usable token still counts as success, even a 404.
    ASSERT_TRUE(done.ok()) << done.error().chain();
    EXPECT_EQ(fx.store->get("MURLOWEN_RELAY_TOKEN"), c.stored);
    if (c.stored != "earlier") {
      EXPECT_EQ(out, "[registration] per-install relay token stored & verified\n");
    } else {
      EXPECT_EQ(out, "");
    }
    // Both new tokens start with "tok-", so this shows that the token itself is not printed.
    EXPECT_EQ(out.find("tok-"), std::string::npos);

    const auto requests = site.early_access_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // The identifier was created during registration, so the expected hash is worked out from what
    // the call left in the store.
    EXPECT_EQ(requests[0].body,
              version_field() + R"(,"machineIdHash":")" +
                  registration::sha256_hex(*fx.store->get("MURLOWEN_MACHINE_ID")) + "\"}");
  }
}

TEST(Registration, Failures) {
  // Unreachable site: a port that was just free.
  {
    CredentialsFixture fx;
    std::string url;
    {
      FakeSiteServer gone;
      url = gone.base_url();
    }
    const auto done = registration::register_(site_context(fx, url));
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().message().starts_with("register request: ")) << done.error().message();
  }
  // No answer within the client's time-out.
  {
    CredentialsFixture fx;
    FakeSiteServer slow;
    slow.set_early_access(
        {200, R"({"relayToken":"late"})", "application/json", std::chrono::milliseconds(5000)});
    auto ctx = site_context(fx, slow.base_url());
    // The answer is held back for 5000 ms, so a limit of 300 ms runs out first by a wide margin.
    ctx.http_timeout = std::chrono::milliseconds(300);
    const auto done = registration::register_(ctx);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().message().starts_with("register request: ")) << done.error().message();
    EXPECT_EQ(fx.store->get("MURLOWEN_RELAY_TOKEN"), std::nullopt);
  }
  // The token cannot be stored.
  {
    CredentialsFixture fx;
    FakeSiteServer site;
    // With an identifier already present nothing has to be saved before the request, so the
    // failing store is first met when the answer's token is saved.
    fx.store->put("MURLOWEN_MACHINE_ID", "fixed-id");
    fx.store->fail_store = true;
    const auto done = registration::register_(site_context(fx, site.base_url()));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(),
              "store relay token: secret save failed for MURLOWEN_RELAY_TOKEN");
  }
  // No HOME and no machine identifier yet: the store's text.
  {
    CredentialsFixture fx;
    FakeSiteServer site;
    auto ctx = site_context(fx, site.base_url());
    // HOME is removed after the context is built and the failure is still expected, so the context
    // has to see later changes of the environment.
    fx.env->unset("HOME");
    const auto done = registration::register_(ctx);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "HOME not set");
    EXPECT_TRUE(site.all_requests().empty());
  }
}

TEST(Registration, TrailingSlashOfTheSiteDoublesTheSlash) {
  CredentialsFixture fx;
  FakeSiteServer site;
  ASSERT_TRUE(registration::register_(site_context(fx, site.base_url() + "/")).ok());
  const auto requests = site.all_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path is appended to the address as it stands, so an address ending in "/" plus
  // "/api/early-access" gives two slashes.
  EXPECT_EQ(requests[0].path, "//api/early-access");
}

TEST(Reports, BodiesByteForByte) {
  CredentialsFixture fx;
  fx.store->put("MURLOWEN_MACHINE_ID", "11111111-2222-4333-8444-555555555555");
  const std::string hash = registration::sha256_hex("11111111-2222-4333-8444-555555555555");
  FakeSiteServer site;
  const auto ctx = site_context(fx, site.base_url());

  ASSERT_TRUE(registration::record_usage(ctx, 0).ok());
  // The largest 64-bit unsigned value. A detour through a double would round it up to
  // 18446744073709551616, so it has to be written as an integer.
  ASSERT_TRUE(registration::record_usage(ctx, 18446744073709551615ull).ok());
  ASSERT_TRUE(registration::submit_review(ctx, std::nullopt, "").ok());
  ASSERT_TRUE(registration::submit_review(ctx, 5, "좋아요 \"great\"\n").ok());
  ASSERT_TRUE(registration::register_(ctx).ok());

  const auto usage = site.usage_requests();
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0].body,
            version_field() + R"(,"durationSec":0,"machineIdHash":")" + hash + "\"}");
  EXPECT_EQ(usage[1].body, version_field() +
                               R"(,"durationSec":18446744073709551615,)"
                               R"("machineIdHash":")" +
                               hash + "\"}");
  const auto reviews = site.review_requests();
  ASSERT_EQ(reviews.size(), 2u);
  // A missing rating is sent as null rather than left out, and an empty text stays an empty
  // string. The keys are expected in alphabetical order.
  EXPECT_EQ(reviews[0].body,
            version_field() + R"(,"body":"","machineIdHash":")" + hash + R"(","rating":null})");
  // The Korean text goes out as plain UTF-8, while the quotes and the line break are escaped.
  EXPECT_EQ(reviews[1].body, version_field() +
                                 R"(,"body":"좋아요 \"great\"\n",)"
                                 R"("machineIdHash":")" +
                                 hash + R"(","rating":5})");
  for (const auto& r : site.all_requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
  // Registration and the reports name the same installation.
  EXPECT_NE(site.early_access_requests().at(0).body.find(hash), std::string::npos);
}

TEST(Reports, NonSuccessStatusIsOnlyAReviewFailure) {
  struct Case {
    int status;
    const char* review_error;  // "" for success
  };
  // The failure text is built from the status alone, not from the answer's body. 599 has no
  // standard reason phrase, hence the placeholder.
  const Case cases[] = {
      {200, ""},
      {204, ""},
      {500, "review failed: HTTP 500 Internal Server Error"},
      {404, "review failed: HTTP 404 Not Found"},
      {599, "review failed: HTTP 599 <unknown status code>"},
      {302, "review failed: HTTP 302 Found"},  // no Location: not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    CredentialsFixture fx;
    FakeSiteServer site;
    site.set_usage({c.status, "usage body is never read"});
    site.set_review({c.status, "review body is never read"});
    const auto ctx = site_context(fx, site.base_url());
    // A usage report succeeds once an answer arrives, whatever its status.
    EXPECT_TRUE(registration::record_usage(ctx, 12).ok());
    const auto review = registration::submit_review(ctx, 3, "text");
    if (std::string(c.review_error).empty()) {
      EXPECT_TRUE(review.ok());
    } else {
      ASSERT_FALSE(review.ok());
      EXPECT_EQ(review.error().message(), c.review_error);
    }
  }
}

TEST(Reports, RequestFailures) {
  CredentialsFixture fx;
  std::string url;
  {
    FakeSiteServer gone;
    url = gone.base_url();
  }
  const auto ctx = site_context(fx, url);
  const auto usage = registration::record_usage(ctx, 1);
  ASSERT_FALSE(usage.ok());
  EXPECT_TRUE(usage.error().message().starts_with("usage request: "));
  const auto review = registration::submit_review(ctx, 1, "x");
  ASSERT_FALSE(review.ok());
  EXPECT_TRUE(review.error().message().starts_with("review request: "));

  // Without a readable machine identifier nothing is sent.
  fx.store->fail_lookup = true;
  // The site is still gone, so the missing "usage request: " prefix shows that the call stopped at
  // the identifier, before trying to connect.
  const auto no_id = registration::record_usage(ctx, 1);
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().message(), "secret load failed for MURLOWEN_MACHINE_ID");
}

}  // namespace
}  // namespace murlowen::testing
