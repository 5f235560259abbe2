// secret_store_probe OP NAME [VALUE]: runs one secrets-store operation on the system's Secret
// Service, waiting for the service's answers at most SECRET_PROBE_ANSWER_MS (1000 when unset),
// and prints "ok", "ok <present|absent>" or "err <outermost>|<chain>". Tests start it with a
// D-Bus address of their choosing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/map_environment.hpp"
#include "platform/secret_store_libsecret.hpp"
#include "registration/secrets.hpp"

using namespace murlowen;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string op = argv[1];
  const std::string name = argv[2];
  const char* bound = std::getenv("SECRET_PROBE_ANSWER_MS");
  const long answer_ms = bound != nullptr ? std::atol(bound) : 1000;
  // The answer goes to a private copy of stdout; the store's log lines go to stderr.
  FILE* answer = fdopen(dup(fileno(stdout)), "w");
  if (answer == nullptr) return 2;
  dup2(fileno(stderr), fileno(stdout));
  const registration::Credentials creds(
      std::make_shared<platform::LibsecretStore>("app.murlowen.desktop.probe",
                                                 std::chrono::milliseconds(answer_ms)),
      std::make_shared<registration::ProcessEnvironment>());
  const auto report = [answer](const util::Error& e) {
    std::fprintf(answer, "err %s|%s\n", e.message().c_str(), e.chain().c_str());
  };
  if (op == "load") {
    const auto r = registration::secrets::load(creds, name);
    if (!r) {
      report(r.error());
    } else {
      std::fprintf(answer, "ok %s\n", r->has_value() ? "present" : "absent");
    }
  } else if (op == "save" && argc > 3) {
    const auto r = registration::secrets::save(creds, name, argv[3]);
    if (!r)
      report(r.error());
    else
      std::fprintf(answer, "ok\n");
  } else if (op == "clear") {
    const auto r = registration::secrets::clear(creds, name);
    if (!r)
      report(r.error());
    else
      std::fprintf(answer, "ok\n");
  } else {
    return 2;
  }
  // An operation left behind after the answer bound is a deliberate leak that a leak checker may
  // report at exit; the answer is out before that.
  std::fflush(answer);
  return 0;
}
