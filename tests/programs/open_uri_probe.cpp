// Opens one address through the opener plug-in over the desktop's launcher, in a process of its
// own so that the desktop folders it reads come from the environment the test chose. Prints "ok"
// or "error: <the page's text>"; the plug-in's log lines go to standard error.
#include <cstdio>
#include <future>

#include "shell/platform/gio_launcher.hpp"
#include "shell/plugins/opener.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open_uri_probe <address>\n");
    return 2;
  }
  using Answer = murlowen::util::Result<murlowen::util::OrderedJson>;
  std::promise<Answer> answer;
  auto answered = answer.get_future();
  {
    murlowen::shell::plugins::OpenerPlugin opener(murlowen::platform::make_gio_launcher());
    murlowen::shell::PluginCall call;
    call.op = "open_url";
    call.args = {{"url", argv[1]}};
    call.window_label = "main";
    call.respond = [&answer](Answer a) { answer.set_value(std::move(a)); };
    opener.handle(std::move(call));
    answered.wait();
  }
  const Answer result = answered.get();
  if (!result) {
    std::printf("error: %s\n", result.error().message().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
