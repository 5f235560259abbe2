#include <cstdio>

#include "shell/shell.hpp"

namespace murlowen::shell {

// Until the windowed shell is part of the build the program has no event loop to run.
int run(ShellInputs& /*inputs*/) {
  std::fprintf(stderr, "Murlowen: the window shell is not part of this build\n");
  return 101;
}

}  // namespace murlowen::shell
