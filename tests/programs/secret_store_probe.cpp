// secret_store_probe OP NAME [VALUE]: runs one secrets-store operation on the system's Secret
// Service with a 1 s time-out and prints "ok", "ok <present|absent>" or "err <outermost>|<chain>".
// Tests start it with a D-Bus address of their choosing.
#include <chrono>
#include <cstdio>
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
  const registration::Credentials creds(
      std::make_shared<platform::LibsecretStore>("app.murlowen.desktop.probe",
                                                 std::chrono::milliseconds(1000)),
      std::make_shared<registration::ProcessEnvironment>());
  const auto report = [](const util::Error& e) {
    std::printf("err %s|%s\n", e.message().c_str(), e.chain().c_str());
  };
  if (op == "load") {
    const auto r = registration::secrets::load(creds, name);
    if (!r) {
      report(r.error());
    } else {
      std::printf("ok %s\n", r->has_value() ? "present" : "absent");
    }
  } else if (op == "save" && argc > 3) {
    const auto r = registration::secrets::save(creds, name, argv[3]);
    if (!r)
      report(r.error());
    else
      std::printf("ok\n");
  } else if (op == "clear") {
    const auto r = registration::secrets::clear(creds, name);
    if (!r)
      report(r.error());
    else
      std::printf("ok\n");
  } else {
    return 2;
  }
  // An operation left behind after a time-out is a deliberate leak that a leak checker may
  // report at exit; the answer is out before that.
  std::fflush(stdout);
  return 0;
}
