#pragma once
// Where credentials come from: the platform credential store and the process environment (for
// HOME and the key variables). Cheap to copy; the system one is made on demand.
#include <memory>

#include "registration/environment.hpp"
#include "registration/secret_store.hpp"

namespace murlowen::registration {

class Credentials {
 public:
  Credentials(std::shared_ptr<SecretStore> store, std::shared_ptr<const Environment> env)
      : store_(std::move(store)), env_(std::move(env)) {}

  // The Secret Service under the application identifier, and the process environment.
  static Credentials system();

  SecretStore& store() const { return *store_; }
  const Environment& env() const { return *env_; }

 private:
  std::shared_ptr<SecretStore> store_;
  std::shared_ptr<const Environment> env_;
};

}  // namespace murlowen::registration
