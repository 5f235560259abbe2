#pragma once
// A fixed environment for unit tests: only the variables put in it are set.
#include <map>
#include <string>

#include "registration/environment.hpp"
#include "util/text.hpp"

namespace murlowen::testing {

class MapEnvironment final : public registration::Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

  std::optional<std::string> get(std::string_view name) const override {
    const auto it = vars_.find(std::string(name));
    if (it == vars_.end() || !util::is_valid_utf8(it->second)) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace murlowen::testing
