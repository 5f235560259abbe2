#pragma once
// Read access to the few environment variables the credential code looks at (HOME, the key
// names and the two address overrides). Behind an interface so tests never change the process's
// own environment.
#include <optional>
#include <string>
#include <string_view>

namespace murlowen::registration {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value when it is set and valid UTF-8; nothing otherwise.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace murlowen::registration
