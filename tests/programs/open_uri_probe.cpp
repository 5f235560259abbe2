// Opens one address with the desktop launcher, in a process of its own so that the desktop
// folders it reads come from the environment the test chose.
#include <cstdio>

#include "shell/platform/gio_launcher.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open_uri_probe <address>\n");
    return 2;
  }
  auto opened = murlowen::platform::make_gio_launcher()->open_uri(argv[1]);
  if (!opened) {
    std::printf("error: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
