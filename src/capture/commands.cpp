/*
 * Registers the recording, storage and permission commands in one table, giving the recording
 * commands their default dependencies.
 */
#include "capture/capture_deps.hpp"
#include "capture/capture_session.hpp"
#include "capture/permission_commands.hpp"
#include "capture/storage_commands.hpp"
#include "commands/bind_all.hpp"

namespace murlowen::capture {

void bind_commands(commands::CommandTable& table) {
  bind_capture_commands(table, default_capture_deps());
  bind_storage_commands(table);
  bind_permission_commands(table);
}

}  // namespace murlowen::capture
