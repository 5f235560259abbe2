// murlowen-driver: the command table with a real application state and no window. One JSON
// request per line on stdin ({"id":…,"cmd":…,"args":{…}}); one JSON line per answer
// ({"id":…,"ok":…} or {"id":…,"err":"…"}) and per event ({"event":…,"payload":…}) on stdout.
// It ends when stdin closes, after every pending answer has been written.
//
// Options point the built-in service addresses at loopback fakes:
//   --stt-url URL  --llm-url URL  --update-url URL
// --start-registration starts the start-up registration task as the shell's setup step does, and
// --start-fn-listener the push-to-talk listener with the dictation (events on stdout as usual).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "commands/bind_all.hpp"
#include "debug_log.hpp"
#include "desktop_input/make_desktop_input.hpp"
#include "dictation_hotkey/push_to_talk.hpp"
#include "driver_app.hpp"
#include "registration/registration.hpp"

using murlowen::util::Json;
using murlowen::util::OrderedJson;

namespace {

OrderedJson error_line(const Json& id, const std::string& text) {
  OrderedJson line;
  line["id"] = id;
  line["err"] = text;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  murlowen::config::Settings settings;
  bool start_registration = false;
  bool start_fn_listener = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--start-registration" || flag == "--start-fn-listener") {
      (flag == "--start-registration" ? start_registration : start_fn_listener) = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "murlowen-driver: %s needs a value\n", argv[i]);
      return 2;
    }
    if (flag == "--stt-url") {
      settings.stt_realtime_url = argv[i + 1];
    } else if (flag == "--llm-url") {
      settings.llm_chat_completions_url = argv[i + 1];
    } else if (flag == "--update-url") {
      settings.update_manifest_url = argv[i + 1];
    } else {
      std::fprintf(stderr, "murlowen-driver: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  // Lines go to a private duplicate of stdout so that back-end diagnostics printed on stdout
  // (log_frontend and friends) go to stderr and never mix with the protocol.
  murlowen::driver::LineWriter writer;
  FILE* protocol = fdopen(dup(fileno(stdout)), "w");
  if (protocol == nullptr) return 2;
  writer.set_stream(protocol);
  std::fflush(stdout);
  // Like the application: with HOME set, diagnostics go to the debug log.
  if (!murlowen::init_file_logging()) dup2(fileno(stderr), fileno(stdout));

  {
    murlowen::driver::DriverApp app(writer, settings);
    app.state().desktop_input = murlowen::platform::make_desktop_input();
    if (start_registration) murlowen::registration::start_registration_task(app);
    // Declared after the application: stopped, and its dictations finished, before it goes.
    std::unique_ptr<murlowen::dictation_hotkey::PushToTalk> push_to_talk;
    if (start_fn_listener) push_to_talk = murlowen::dictation_hotkey::start_push_to_talk(app);
    const auto table = murlowen::commands::make_command_table();
    std::string text;
    while (std::getline(std::cin, text)) {
      if (murlowen::util::trim(text).empty()) continue;
      auto parsed = murlowen::util::parse_json(text);
      if (!parsed) {
        writer.write(error_line(nullptr, "invalid request: " + parsed.error().message()));
        continue;
      }
      const Json& request = *parsed;
      if (!request.is_object()) {
        writer.write(error_line(nullptr, "invalid request: expected a JSON object"));
        continue;
      }
      if (!request.contains("id")) {
        writer.write(error_line(nullptr, "invalid request: missing \"id\""));
        continue;
      }
      const Json id = request["id"];
      const auto cmd = request.find("cmd");
      if (cmd == request.end() || !cmd->is_string()) {
        writer.write(error_line(id, "invalid request: \"cmd\" must be a string"));
        continue;
      }
      const Json args = request.value("args", Json::object());
      const std::string name = cmd->get<std::string>();
      const bool handled = table.dispatch(
          name, args,
          [&writer, id](murlowen::commands::Outcome outcome) {
            if (outcome.ok()) {
              OrderedJson line;
              line["id"] = id;
              line["ok"] = outcome.value();
              writer.write(line);
            } else {
              writer.write(error_line(id, outcome.error().message()));
            }
          },
          app);
      if (!handled) writer.write(error_line(id, "unknown command: " + name));
    }
    push_to_talk.reset();
    app.runtime().join();
  }
  std::fclose(protocol);
  return 0;
}
