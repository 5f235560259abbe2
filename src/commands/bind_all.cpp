#include "commands/bind_all.hpp"

#include "util/log.hpp"
#include "util/log_excerpt.hpp"

namespace murlowen::commands {

void log_frontend(std::string_view msg) {
  // One write keeps the line whole when other threads print at the same time. The page's text is
  // outside input: only its start goes into the log.
  std::string line = "[frontend] ";
  line.append(util::log_excerpt(msg));
  util::log_out(line);
}

CommandTable make_command_table() {
  CommandTable table;
  table.set_body("log_frontend", [](const Call& call) -> Outcome {
    log_frontend(call.args.text("msg"));
    return util::OrderedJson(nullptr);
  });
  registration::bind_commands(table);
  capture::bind_commands(table);
  summary::bind_commands(table);
  dictation_hotkey::bind_commands(table);
  return table;
}

}  // namespace murlowen::commands
