#pragma once

namespace murlowen {

// The whole life of the main program: debug log and crash hook, the managed state, the command
// table, then the shell's event loop on the main thread. Returns the exit code.
int run(int argc, char** argv);

}  // namespace murlowen
