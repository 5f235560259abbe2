/*
 * Joins a libsecret store under the application identifier with the process environment, making
 * new objects on every call.
 */
#include "registration/credentials.hpp"

#include "config.hpp"
#include "platform/secret_store_libsecret.hpp"

namespace murlowen::registration {

Credentials Credentials::system() {
  return Credentials(std::make_shared<platform::LibsecretStore>(config::kAppIdentifier),
                     std::make_shared<ProcessEnvironment>());
}

}  // namespace murlowen::registration
