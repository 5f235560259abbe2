/*
 * Sends a finalisation request as one POST through a net::HttpClient and sorts the outcome into a
 * decoded answer or a failure with its stage. The time-out and size cap are handed over once, in
 * create; post then only builds the request and translates what send reports.
 */
#include "summary/finalize_client.hpp"

#include <fmt/format.h>

#include "net/charset.hpp"

namespace murlowen::summary {

util::Result<FinalizeClient> FinalizeClient::create(FinalizeClientOptions options) {
  auto client = net::HttpClient::create(
      {.total_timeout = options.total_timeout, .max_body_bytes = options.max_body_bytes});
  if (!client) return std::move(client).error();
  return FinalizeClient(std::move(*client));
}

std::variant<HttpResponse, HttpFailure> FinalizeClient::post(
    const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
  net::Request request{"POST", url, headers, body};
  request.headers.emplace_back("Expect:");  // no 100-continue round trip for large transcripts
  auto exchange = client_.send(request);
  if (const auto& failure = exchange.failure) {
    // Tested before the head, since an oversized answer is a ReadBody failure with its own text
    // whatever else the exchange holds.
    if (failure->kind == net::Failure::Kind::TooLarge) {
      return HttpFailure{
          HttpFailure::Stage::ReadBody,
          fmt::format("the answer is larger than {} bytes", *client_.options().max_body_bytes)};
    }
    const auto stage = exchange.head ? HttpFailure::Stage::ReadBody : HttpFailure::Stage::Send;
    return HttpFailure{stage, failure->description()};
  }
  return HttpResponse{exchange.head->status,
                      net::decode_text(exchange.body, exchange.head->content_type)};
}

}  // namespace murlowen::summary
