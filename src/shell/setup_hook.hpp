#pragma once
#include <functional>
#include <memory>

namespace murlowen {
class AppHandle;
}

namespace murlowen::shell {

// Work of another subsystem that the setup step starts (the registration task, the push-to-talk
// listener). It returns what keeps that work running, or null; the shell holds it until it ends.
using SetupHook = std::function<std::shared_ptr<void>(AppHandle&)>;

}  // namespace murlowen::shell
