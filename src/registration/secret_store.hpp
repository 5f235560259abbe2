#pragma once
// The platform credential store as the secrets module needs it: one text item per account
// (the key name) under the application's service name. Implemented over the Secret Service in
// platform/; tests use an in-memory double.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::registration {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's data; nothing when there is no item. Any other failure is an error.
  virtual util::Result<std::optional<std::string>> lookup(std::string_view account) = 0;
  // Creates the item or replaces its data.
  virtual util::Result<void> store(std::string_view account, std::string_view data) = 0;
  // Deletes the item; a missing item is success.
  virtual util::Result<void> remove(std::string_view account) = 0;
};

}  // namespace murlowen::registration
