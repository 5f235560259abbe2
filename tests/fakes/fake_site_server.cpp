/*
 * Gives each endpoint its starting 200 answer; the token is spliced into the JSON unescaped.
 */
#include "fakes/fake_site_server.hpp"

namespace murlowen::testing {

FakeSiteServer::FakeSiteServer(const std::string& relay_token) {
  set_early_access({200, "{\"relayToken\":\"" + relay_token + "\",\"other\":1}"});
  set_usage({200, ""});
  set_review({200, ""});
}

}  // namespace murlowen::testing
