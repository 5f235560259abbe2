// murlowen-mic: streams the default microphone as raw 48 kHz mono float32 on standard output.
#include <cstdio>

int main() {
  std::fprintf(stderr, "[murlowen-mic] capture is not part of this build\n");
  return 1;
}
