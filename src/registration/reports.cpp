/*
 * Sends usage and review reports, each as one POST that carries the digest of the machine
 * identifier. Both senders fetch the digest first, build their JSON body and pass it to
 * post_report, which returns the HTTP status. They differ in what they make of it: usage ignores
 * the status, a review checks it. Since the digest comes from machine_id_hash, a report can also
 * be what creates the identifier.
 */
#include "registration/reports.hpp"

#include <fmt/format.h>

#include "net/status_text.hpp"
#include "registration/addresses.hpp"
#include "registration/machine_id.hpp"
#include "registration/registration.hpp"
#include "util/json.hpp"

namespace murlowen::registration {
namespace {

// The status of the site's answer; the body is not read.
util::Result<long> post_report(const AccountContext& ctx, const std::string& path, std::string body,
                               const char* failure_prefix) {
  auto http = client(ctx);
  if (!http) return std::move(http).error();
  const net::Request request{"POST",
                             site_base_url(ctx.settings, ctx.credentials.env()) + path,
                             {"Content-Type: application/json"},
                             std::move(body)};
  const auto exchange = http->send(request, net::BodyMode::Skip);
  // Only a missing head is a failure. Once the head has arrived its status is returned, even if
  // the exchange broke off afterwards.
  if (!exchange.head) {
    return util::Error(fmt::format("{}{}", failure_prefix, exchange.failure->long_description()));
  }
  return exchange.head->status;
}

}  // namespace

std::string usage_body(std::uint64_t duration_sec, const std::string& machine_id_hash) {
  util::OrderedJson body;
  body["appVersion"] = config::kAppVersion;
  body["durationSec"] = duration_sec;
  body["machineIdHash"] = machine_id_hash;
  return util::dump_compact(body);
}

std::string review_body(std::optional<std::uint8_t> rating, const std::string& text,
                        const std::string& machine_id_hash) {
  util::OrderedJson body;
  body["appVersion"] = config::kAppVersion;
  body["body"] = text;
  body["machineIdHash"] = machine_id_hash;
  // The key is written in either case: a rating of 5 goes out as the number 5, a missing one as an
  // explicit null.
  body["rating"] = rating ? util::OrderedJson(static_cast<unsigned>(*rating)) : nullptr;
  return util::dump_compact(body);
}

util::Result<void> record_usage(const AccountContext& ctx, std::uint64_t duration_sec) {
  auto hash = machine_id_hash(ctx.credentials);
  // The new error carries the message alone, whereas register_ returns the original error.
  if (!hash) return util::Error(hash.error().message());
  auto status = post_report(ctx, "/api/usage", usage_body(duration_sec, *hash), "usage request: ");
  // Reached only when no answer came; a 500 passes here just like a 200.
  if (!status) return std::move(status).error();
  return {};
}

util::Result<void> submit_review(const AccountContext& ctx, std::optional<std::uint8_t> rating,
                                 const std::string& body) {
  auto hash = machine_id_hash(ctx.credentials);
  if (!hash) return util::Error(hash.error().message());
  auto status =
      post_report(ctx, "/api/review", review_body(rating, body, *hash), "review request: ");
  if (!status) return std::move(status).error();
  // A 204 passes, while a 404 is reported with its status text after "review failed: HTTP ".
  if (*status < 200 || *status > 299) {
    return util::Error(fmt::format("review failed: HTTP {}", net::status_text(*status)));
  }
  return {};
}

}  // namespace murlowen::registration
