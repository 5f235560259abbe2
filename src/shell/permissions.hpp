#pragma once
// The one permission set that both windows hold on the shell's own operations. A request
// "plugin:<facility>|<operation>" reaches its handler only when the set grants it; the
// application's commands are outside the set and callable from both windows.
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace murlowen::shell {

class PermissionSet {
 public:
  // The built-in set, granted to the windows "main" and "dictation".
  static PermissionSet builtin();

  bool allows(std::string_view window_label, std::string_view facility,
              std::string_view operation) const;

  // The refusal text for an operation outside the set.
  static std::string refusal(std::string_view window_label, std::string_view facility,
                             std::string_view operation);

 private:
  std::set<std::string, std::less<>> windows_;
  std::set<std::pair<std::string, std::string>, std::less<>> granted_;
};

}  // namespace murlowen::shell
